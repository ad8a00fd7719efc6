// The visitor's words for what the file system reported.
#pragma once

#include <string>

enum class FileStep { kOpen, kRead, kWrite, kSync };

std::string messageForError(int error, FileStep step);
