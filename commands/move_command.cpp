#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/free_tunnel_slot.h"
#include "visit/view.h"

namespace {

// The names of the caverns the tunnels lead to, read together under one
// shared lock, up to the first that fails; its failure is kept, to be
// reported after the lines of the names before it, where it arose.
struct TunnelNames {
  std::vector<std::string> names;
  std::exception_ptr failure;
};

TunnelNames readTunnelNames(CavernFile& file, const std::array<CavernNumber, kTunnelSlots>& tunnels) {
  TunnelNames read;
  for (int slot = 0; slot < kTunnelSlots && tunnels[slot] != 0; ++slot) {
    try {
      read.names.push_back(file.readName(tunnels[slot]));
    } catch (const Failure&) {
      read.failure = std::current_exception();
      break;
    }
  }
  return read;
}

void sayTunnelList(Console& console, const TunnelNames& read) {
  for (size_t i = 0; i < read.names.size(); ++i) {
    console.sayNumber(static_cast<float>(i + 1));
    console.sayInline("  '");
    console.sayInline(read.names[i]);
    console.say("'");
  }
  if (read.failure) std::rethrow_exception(read.failure);
  console.say("");
}

}  // namespace

void moveThroughTunnel(Visit& visit) {
  Console& console = visit.console;
  const auto tunnels = visit.current.tunnels;
  console.say("TUNNELS LEAD TO:");
  if (tunnels[0] == 0) {
    console.say("THERE ARE NO EXITS!");
    showCavern(visit);
    return;
  }
  const int count = firstEmptySlot(tunnels).value_or(kTunnelSlots);
  TunnelNames read;
  if (count == 1) {
    // No question comes between the list and the view, so the cavern
    // reached is read under the same lock as its name.
    CavernForView reached;
    {
      ReadSection section(visit.file);
      read = readTunnelNames(visit.file, tunnels);
      if (!read.failure) reached = readForView(visit.file, tunnels[0]);
    }
    sayTunnelList(console, read);
    visit.currentCavern = tunnels[0];
    showCavern(visit, reached);
    return;
  }
  {
    ReadSection section(visit.file);
    read = readTunnelNames(visit.file, tunnels);
  }
  sayTunnelList(console, read);
  int slot;
  for (;;) {
    console.sayInline("WHICH NUMBER");
    float chosen = console.askNumber();
    if (chosen >= 1 && chosen <= static_cast<float>(count)) {
      // To the nearest slot, an exact half to the even one.
      slot = static_cast<int>(std::nearbyint(chosen));
      break;
    }
  }
  visit.currentCavern = tunnels[slot - 1];
  showCavern(visit);
}
