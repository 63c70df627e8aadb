#include "lib/platform/os_error.h"

#include <errno.h>
#include <string.h>

namespace quillo::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

namespace {

// The kind a caller may act on for errno value `code`.
ErrorKind os_error_kind(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
    case ESRCH:
    case ENXIO:
      return ErrorKind::kNotFound;
    case EEXIST:
    case ENOTEMPTY:
      return ErrorKind::kExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::kDenied;
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
    case EINTR:
    case EMFILE:
    case ENFILE:
      return ErrorKind::kBusy;
    case EIO:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case ESTALE:
      return ErrorKind::kIo;
    case EINVAL:
    case ENAMETOOLONG:
    case EILSEQ:
    case ELOOP:
    case EISDIR:
    case EBADF:
      return ErrorKind::kInvalid;
    case ENOSYS:
    case EOPNOTSUPP:
    case EXDEV:
      return ErrorKind::kUnsupported;
    default:
      return ErrorKind::kOther;
  }
}

}  // namespace

Error os_error(int code, std::string_view context) {
  std::string text(context);
  text += os_error_text(code);
  return make_error(os_error_kind(code), std::move(text), code);
}

}  // namespace quillo::platform
