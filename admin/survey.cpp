/*
 * Gathers a whole world into one Survey and makes the reports from that copy, without going back
 * to the file. surveyWorld comes first: it fills the slots item by item, then works out which
 * caverns can be reached. checkWorld, mapWorld and listCavern turn the result into text for the
 * commands to print. A damaged text travels as an empty optional with its item number in
 * `damaged`, and tunnels stay raw numbers until tunnelTarget accepts them as a cavern. Code that
 * follows a visitor stops at a cavern's first 0, while the map and the listing go over all slots.
 */
#include "admin/survey.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>

#include "oplog/readable_text.h"

namespace {

// A stored length above 126 is damage to report; every other failure means
// the file itself could not be read.
std::optional<std::string> readTextItem(CavernFile& file, SurveyedCavern& cavern, int item) {
  try {
    return file.readText(static_cast<CavernNumber>(cavern.number), item);
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::kDamagedText) throw;
    cavern.damaged.push_back(item);
    return std::nullopt;
  }
}

// A whole number comes out without a decimal point, so 4 prints as "4" and 2.5 as "2.5".
std::string formatNumber(CavernNumber value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

// One half of the sentence on an uneven pair: countOf(0, 4, 7) gives "4 has no tunnels to 7",
// countOf(1, 4, 7) "4 has 1 tunnel to 7".
std::string countOf(int count, int from, int to) {
  return std::to_string(from) + " has " + (count == 0 ? std::string("no") : std::to_string(count)) +
         (count == 1 ? " tunnel" : " tunnels") + " to " + std::to_string(to);
}

std::string where(int cavern, int item) {
  return "cavern " + std::to_string(cavern) + ", " + itemName(item);
}

// Built by appending: GCC 12 warns, wrongly, of an overlapping copy in
// "..." + std::string at -O3.
std::string quoted(const std::string& text) {
  std::string out(1, '\'');
  out += readableText(text);
  out += '\'';
  return out;
}

// Escapes for a double-quoted Graphviz string, on top of readableText.
std::string dotText(const std::string& text) {
  // readableText has already doubled a backslash, and each of the two is escaped again here: one
  // in the stored text becomes four in the map's source, which Graphviz draws as the two that the
  // listing shows.
  std::string out;
  for (char c : readableText(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string itemName(int item) {
  std::string name;
  // The tests lean on the order of the items in a cavern: name, tunnels, creator, wall lines. Each
  // branch takes what the ones before it left.
  if (item == kNameItem) {
    name = "name";
  } else if (item < kCreatorItem) {
    name = "tunnel " + std::to_string(item - kFirstTunnelItem + 1);
  } else if (item == kCreatorItem) {
    name = "creator";
  } else {
    name = "wall line " + std::to_string(item - kFirstWallItem + 1);
  }
  return name + " (item " + std::to_string(item) + ")";
}

std::optional<int> tunnelTarget(CavernNumber value) {
  // Both tests come before the cast, because converting NaN, an infinity or a number too large for
  // int is undefined. 2.5 fails here; 0, -1 and 51 fail the range test below.
  if (!std::isfinite(value) || value != std::nearbyint(value)) return std::nullopt;
  if (value < 1 || value > kMaxCaverns) return std::nullopt;
  return static_cast<int>(value);
}

Survey surveyWorld(CavernFile& file, int64_t fileSize) {
  Survey survey;
  survey.fileSize = fileSize;
  for (int number = 1; number <= kMaxCaverns; ++number) {
    SurveyedCavern& cavern = survey.caverns[number - 1];
    // Set before the first read: readTextItem takes the cavern to read from this field.
    cavern.number = number;
    cavern.name = readTextItem(file, cavern, kNameItem);
    for (int i = 0; i < kTunnelSlots; ++i) {
      cavern.tunnels[i] = file.readNumber(static_cast<CavernNumber>(number), kFirstTunnelItem + i);
    }
    cavern.creator = readTextItem(file, cavern, kCreatorItem);
    for (int i = 0; i < kWallLines; ++i) cavern.wall[i] = readTextItem(file, cavern, kFirstWallItem + i);
  }
  // Only now, since the walk may go from any cavern to any other and needs the tunnels of them
  // all.
  survey.reachable = reachableCaverns(survey);
  return survey;
}

// A breadth-first walk. A cavern is marked when it is queued, not when it is taken out, so none is
// queued twice and the walk ends although tunnels lead back: with 1 to 2 and 2 to 1, the way back
// finds cavern 1 marked already.
std::array<bool, kMaxCaverns> reachableCaverns(const Survey& survey) {
  // Every visit starts in cavern 1; a visitor walks on through any tunnel
  // that leads to a used cavern.
  std::array<bool, kMaxCaverns> reachable{};
  std::deque<int> waiting{1};
  // Cavern 1 counts as reached even while it is vacant.
  reachable[0] = true;
  while (!waiting.empty()) {
    const SurveyedCavern& from = survey.cavern(waiting.front());
    waiting.pop_front();
    for (CavernNumber tunnel : from.tunnels) {
      if (tunnel == 0) break;  // a visitor's MOVE lists tunnels up to the first 0
      std::optional<int> to = tunnelTarget(tunnel);
      if (!to || !survey.cavern(*to).used() || reachable[*to - 1]) continue;
      reachable[*to - 1] = true;
      waiting.push_back(*to);
    }
  }
  return reachable;
}

// Meant for a vacant cavern: the wording on tunnels takes tunnel 1 to be empty, and checkWorld
// asks only after used() has said no.
std::string strayItems(const SurveyedCavern& cavern) {
  auto held = [&](const std::optional<std::string>& text, int item) {
    // A damaged text counts as held, although nothing of it could be read.
    return !text || !text->empty() ||
           std::find(cavern.damaged.begin(), cavern.damaged.end(), item) != cavern.damaged.end();
  };
  std::vector<std::string> kinds;
  if (held(cavern.name, kNameItem)) kinds.emplace_back("its name");
  if (held(cavern.creator, kCreatorItem)) kinds.emplace_back("its creator");
  bool lines = false;
  for (int i = 0; i < kWallLines; ++i) lines = lines || held(cavern.wall[i], kFirstWallItem + i);
  if (lines) kinds.emplace_back("wall lines");
  if (std::any_of(cavern.tunnels.begin(), cavern.tunnels.end(), [](CavernNumber t) { return t != 0; })) {
    kinds.emplace_back("tunnels after the empty tunnel 1");
  }
  std::string out;
  for (size_t i = 0; i < kinds.size(); ++i) {
    // With three kinds the joints are nothing, ", " and " and ", as in "its name, its creator and
    // wall lines"; with two, only " and ".
    out += (i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ") + kinds[i];
  }
  return out;
}

std::string describeTunnel(CavernNumber value) {
  if (std::optional<int> to = tunnelTarget(value)) return "to cavern " + std::to_string(*to);
  if (value == 0) return "empty";
  return "holding " + formatNumber(value);
}

int tunnelsBetween(const SurveyedCavern& from, int to) {
  int count = 0;
  for (CavernNumber tunnel : from.tunnels) {
    if (tunnel == 0) break;
    // An empty optional never equals a number, so a value that is no cavern adds nothing. Slots 4,
    // 2.5, 4, 0, 4 hold two tunnels to cavern 4: the last lies behind the 0.
    count += tunnelTarget(tunnel) == to;
  }
  return count;
}

// Findings come in a fixed order: the file, each cavern in turn, the pairs, and last the notes on
// shared names. One fault may give several lines, as the checks don't exclude each other unless a
// condition says so.
std::vector<Finding> checkWorld(const Survey& survey) {
  std::vector<Finding> findings;
  auto broken = [&](std::string text) { findings.push_back({false, std::move(text)}); };

  // Only a file that is too long is a finding; a shorter one is normal, as the slots it never
  // reached read as zeros.
  if (survey.fileSize > kLongestWorld) {
    broken("file: " + std::to_string(survey.fileSize) + " bytes, longer than " +
           std::to_string(kLongestWorld));
  }

  // Stays 0 when all caverns are used, which the test for gaps below has to allow for.
  int firstVacant = 0;
  for (const SurveyedCavern& cavern : survey.caverns) {
    if (!cavern.used()) {
      firstVacant = cavern.number;
      break;
    }
  }
  // Vacant caverns that some used cavern's tunnel leads to.
  std::array<bool, kMaxCaverns> ledTo{};
  // Needed whole before the caverns are judged, since a tunnel from a higher cavern can lead to a
  // lower one.
  for (const SurveyedCavern& from : survey.caverns) {
    if (!from.used()) continue;
    for (CavernNumber tunnel : from.tunnels) {
      if (tunnel == 0) break;
      if (std::optional<int> to = tunnelTarget(tunnel)) ledTo[*to - 1] = true;
    }
  }

  for (const SurveyedCavern& cavern : survey.caverns) {
    const int n = cavern.number;
    for (int item : cavern.damaged) {
      broken(where(n, item) + ": stored length above " + std::to_string(kMaxTextLength));
    }
    // Catches texts that fit in a record but exceed the limit for their item. A damaged one has no
    // text here and was reported just above.
    auto tooLong = [&](const std::optional<std::string>& text, int item, int limit) {
      if (text && text->size() > static_cast<size_t>(limit)) {
        broken(where(n, item) + ": " + std::to_string(text->size()) + " bytes, more than " + std::to_string(limit));
      }
    };
    tooLong(cavern.name, kNameItem, kMaxLineLength);
    tooLong(cavern.creator, kCreatorItem, kMaxCreatorLength);
    for (int i = 0; i < kWallLines; ++i) tooLong(cavern.wall[i], kFirstWallItem + i, kMaxLineLength);

    // A vacant slot holds nothing once vacate has emptied it, and nothing
    // but zeros where the file never reached; only a change cut short (a
    // vacate, or a BUILD before its tunnel 1) leaves items in one.
    const bool stray = !cavern.used() && n != 1 && !ledTo[n - 1] && !strayItems(cavern).empty();
    // A vacant cavern that a used one leads to is not called stray: the tunnel to it is reported
    // instead, at the cavern it starts from.
    if (stray) {
      broken("cavern " + std::to_string(n) + ": vacant, but holds " + strayItems(cavern) +
             " (mend empties it, as vacate does)");
    }

    // Used caverns have to fill the slots from 1 without a gap, because DIG's search ends at the
    // first vacant one. With 1, 2 and 4 used, firstVacant is 3 and cavern 4 is reported.
    if (cavern.used() && firstVacant != 0 && n > firstVacant) {
      broken("cavern " + std::to_string(n) + ": used, but cavern " + std::to_string(firstVacant) +
             " below it is vacant");
    }

    int firstEmpty = 0;  // slot number of the first tunnel that holds 0
    // A stray cavern's tunnels are skipped, as its one line above covers them. Otherwise slots 3,
    // 0, 5 set firstEmpty to 2, and slot 3 is reported as a tunnel after the empty tunnel 2, then
    // still checked for where it leads.
    for (int slot = 1; slot <= kTunnelSlots && !stray; ++slot) {
      CavernNumber value = cavern.tunnels[slot - 1];
      int item = kFirstTunnelItem + slot - 1;
      if (value == 0) {
        if (firstEmpty == 0) firstEmpty = slot;
        continue;
      }
      if (firstEmpty != 0) {
        broken(where(n, item) + ": a tunnel after the empty tunnel " + std::to_string(firstEmpty));
      }
      std::optional<int> to = tunnelTarget(value);
      if (!to) {
        broken(where(n, item) + ": holds " + formatNumber(value) + ", not a cavern number from 1 to " +
               std::to_string(kMaxCaverns));
      } else if (!survey.cavern(*to).used()) {
        broken(where(n, item) + ": leads to cavern " + std::to_string(*to) + ", which is vacant");
      }
    }

    if (cavern.used() && !survey.reachable[n - 1]) {
      broken("cavern " + std::to_string(n) + ": cannot be reached from cavern 1");
    }
  }

  // Every tunnel has its way back: DIG digs both ends, BUILD the new
  // cavern's tunnel 1 and the builder's. A run killed between the two
  // writes leaves a pair whose counts differ.
  for (int a = 1; a <= kMaxCaverns; ++a) {
    // Starting above `a` takes each pair once and never sets a cavern against itself.
    for (int b = a + 1; b <= kMaxCaverns; ++b) {
      int there = tunnelsBetween(survey.cavern(a), b);
      int back = tunnelsBetween(survey.cavern(b), a);
      // Counts are compared, not mere presence: two tunnels from 3 to 5 with one back is a
      // finding. A pair with a vacant end is left to the tunnel checks above.
      if (there == back || !survey.cavern(a).used() || !survey.cavern(b).used()) continue;
      broken("caverns " + std::to_string(a) + " and " + std::to_string(b) + ": " + countOf(there, a, b) +
             ", but " + countOf(back, b, a));
    }
  }

  // DIG looks a name up in ascending order, so it only ever finds the lowest
  // of caverns that share a name.
  std::map<std::string, std::vector<int>> byName;
  // Walking the caverns in order keeps each list ascending, so numbers[0] is the one DIG finds. A
  // damaged name is left out, as it can't be compared.
  for (const SurveyedCavern& cavern : survey.caverns) {
    if (cavern.used() && cavern.name) byName[*cavern.name].push_back(cavern.number);
  }
  for (const auto& [name, numbers] : byName) {
    if (numbers.size() < 2) continue;
    std::string list;
    for (size_t i = 1; i < numbers.size(); ++i) list += (i > 1 ? ", " : "") + std::to_string(numbers[i]);
    findings.push_back({true, "note: caverns " + std::to_string(numbers[0]) + " and " + list +
                                  " are all named " + quoted(name) + "; DIG finds only cavern " +
                                  std::to_string(numbers[0])});
  }
  return findings;
}

// Two passes: the first collects the edges and marks where they lead, the second writes the nodes,
// because whether a vacant cavern is drawn depends on the tunnels of all the others.
std::string mapWorld(const Survey& survey) {
  std::string out = "digraph undermoot {\n  node [shape=box, fontname=\"monospace\"];\n";
  std::array<bool, kMaxCaverns> drawn{};
  std::array<bool, kMaxCaverns> target{};  // some drawn tunnel leads there
  std::string edges;
  for (const SurveyedCavern& cavern : survey.caverns) {
    if (!cavern.used() && cavern.number != 1) continue;
    drawn[cavern.number - 1] = true;
    for (int slot = 1; slot <= kTunnelSlots; ++slot) {
      CavernNumber value = cavern.tunnels[slot - 1];
      // Goes on past an empty slot, so a tunnel behind it is drawn too, though reachableCaverns
      // doesn't follow it.
      if (value == 0) continue;
      std::optional<int> to = tunnelTarget(value);
      if (!to) {
        // There is no node to point at, so the value goes into the map's source as a comment and
        // doesn't show in the drawing.
        edges += "  // cavern " + std::to_string(cavern.number) + ", tunnel " + std::to_string(slot) +
                 " holds " + formatNumber(value) + ", which is no cavern\n";
        continue;
      }
      target[*to - 1] = true;
      edges += "  c" + std::to_string(cavern.number) + " -> c" + std::to_string(*to) + " [label=\"" +
               std::to_string(slot) + "\"];\n";
    }
  }
  for (const SurveyedCavern& cavern : survey.caverns) {
    const int n = cavern.number;
    // The "\\n" reaches Graphviz as its own line break; only the stored texts go through dotText,
    // which would escape it. A damaged text shows as "?".
    std::string label = std::to_string(n) + "\\n'" + dotText(cavern.name.value_or("?")) + "'\\nby " +
                        dotText(cavern.creator.value_or("?"));
    std::string style;
    if (!drawn[n - 1]) {
      // Only a vacant slot that some tunnel leads to is drawn.
      if (!target[n - 1]) continue;
      // Replaces the label whole, so leftover texts of a vacant cavern stay out of the map.
      label = std::to_string(n) + "\\n(vacant)";
      style = ", style=dotted";
    } else if (!survey.reachable[n - 1]) {
      label += "\\n(cannot be reached from cavern 1)";
      style = ", style=\"dashed,bold\", color=red";
    }
    out += "  c" + std::to_string(n) + " [label=\"" + label + "\"" + style + "];\n";
  }
  return out + edges + "}\n";
}

std::string listCavern(const SurveyedCavern& cavern) {
  auto text = [](const std::optional<std::string>& value) {
    return value ? quoted(*value) : std::string("(stored length above 126)");
  };
  std::string out = "cavern " + std::to_string(cavern.number) + (cavern.used() ? "" : " (vacant)") + "\n";
  out += "  name:    " + text(cavern.name) + "\n";
  out += "  creator: " + text(cavern.creator) + "\n";
  out += "  tunnels:";
  // All slots are printed as stored, zeros and values that are no cavern included, so that a
  // reader sees what lies behind an empty slot.
  for (CavernNumber tunnel : cavern.tunnels) {
    out += ' ';
    out += formatNumber(tunnel);
  }
  out += "\n  wall:\n";
  for (int i = 0; i < kWallLines; ++i) {
    out += "    ";
    out += std::to_string(i + 1);
    out += ' ';
    out += text(cavern.wall[i]);
    out += '\n';
  }
  return out;
}
