// Another run's hold on a world's locks, for the tests of visitors at the
// same time. It takes the locks through the program's own file code, so
// that it waits and is waited for exactly as a run of the program is, and
// writes items while it holds them, on command. One command per line on
// standard input, each answered with "ok" once done:
//
//   lock           the change lock (exclusive), as a WRITE, BUILD or DIG
//   lock-shared    the read lock, as a view or MOVE's list
//   write OFFSET HEX   the bytes HEX at byte OFFSET
//   unlock
//
//   lock_holder PATH
#include <fcntl.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "store/cavern_file.h"
#include "store/posix_file_calls.h"

namespace {

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: lock_holder PATH\n";
    return 2;
  }
  PosixFileCalls calls;
  CavernFile file(calls, argv[1]);
  file.open();
  int writer = calls.open(argv[1], O_RDWR, 0);
  if (writer < 0) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "lock") {
      file.lockExclusive();
    } else if (word == "lock-shared") {
      file.lockShared();
    } else if (word == "write") {
      long long offset = 0;
      std::string hex;
      words >> offset >> hex;
      std::string bytes = fromHex(hex);
      if (calls.pwrite(writer, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size())) return 1;
    } else if (word == "unlock") {
      file.unlock();
    } else {
      std::cerr << "lock_holder: unknown command '" << word << "'\n";
      return 2;
    }
    std::cout << "ok" << std::endl;
  }
  return 0;
}
