#include "store/file_errors.h"

#include <cerrno>

std::string messageForError(int error, FileStep step) {
  const bool writing = step == FileStep::kWrite || step == FileStep::kSync;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return "Path not found";
    case EMFILE:
    case ENFILE:
      return "Too many files";
    case ENOSPC:
    case EDQUOT:
      // On opening, a full disk means the folder has no room for the file.
      return step == FileStep::kOpen ? "Too many files" : "Disk full";
    case EFBIG:
      return "Disk full";
    case EROFS:
    case ETXTBSY:
    case EAGAIN:  // another program's lock
      return "Permission denied";
    case EIO:
      return writing ? "Device fault" : "Device I/O error";
    case ENOMEDIUM:
      return "Disk not ready";
    case EMEDIUMTYPE:
      return "Disk-media error";
    case ENXIO:
    case ENODEV:
      return "Device I/O error";
    default:  // EACCES, EPERM, EISDIR, ELOOP (a symbolic link), EBADF ...
      return "Path/File access error";
  }
}
