// The tunnel slot a new tunnel of the current cavern takes, shared by BUILD
// and DIG.
#pragma once

#include <optional>

#include "visit/visit.h"

// The index (0 to kTunnelSlots - 1) of the current cavern's first empty
// tunnel slot; when all six hold a tunnel, says so and gives nothing.
std::optional<int> findFreeTunnelSlot(Visit& visit);

// The refusal of a cavern that has six tunnels already.
void sayNoTunnelSlot(Console& console);

// The index of the first slot holding 0, if any.
std::optional<int> firstEmptySlot(const std::array<CavernNumber, kTunnelSlots>& tunnels);
