/*
 * Looks for a tunnel slot holding 0, with the refusal for a full cavern.
 */
#include "commands/free_tunnel_slot.h"

std::optional<int> firstEmptySlot(const std::array<CavernNumber, kTunnelSlots>& tunnels) {
  for (int slot = 0; slot < kTunnelSlots; ++slot) {
    if (tunnels[slot] == 0) return slot;
  }
  return std::nullopt;
}

void sayNoTunnelSlot(Console& console) {
  console.say("THIS CAVERN HAS SIX TUNNELS ALREADY; ANY MORE AND");
  console.say("THERE WON'T BE ROCK LEFT TO WRITE GRAFFITI ON!");
}

std::optional<int> findFreeTunnelSlot(Visit& visit) {
  // Tests the visitor's copy, which may be stale; BUILD and DIG check again under the lock.
  std::optional<int> slot = firstEmptySlot(visit.current.tunnels);
  if (!slot) sayNoTunnelSlot(visit.console);
  return slot;
}
