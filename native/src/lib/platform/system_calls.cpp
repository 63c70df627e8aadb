/*
 * Defines `sys`, the table that binds each entry to a library function or to one of the small
 * wrappers here. A call such as fill_random's getrandom loads the entry's current pointer and goes
 * straight to that function, so the result and errno reach the caller untouched.
 */
#include "lib/platform/system_calls.h"

#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quillo::platform {
namespace {

// The calls whose C declarations do not fit an entry as they stand (variadic, or reached
// through syscall), given one.
int real_openat(int dir, const char* path, int flags, mode_t mode) {
  return ::openat(dir, path, flags, mode);
}

long real_openat2(int dir, const char* path, struct open_how* how, size_t size) {
  return ::syscall(SYS_openat2, dir, path, how, size);
}

// The copy gets the lowest free number not below `lowest`, with close-on-exec set in the same
// step, so no exec on another thread can inherit it in between.
int real_dup_cloexec(int fd, int lowest) { return ::fcntl(fd, F_DUPFD_CLOEXEC, lowest); }

int real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  // The call answers 0 or -1, so narrowing the long loses nothing.
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

int real_statx(int dir, const char* path, int flags, unsigned mask, struct statx* sx) {
  return ::statx(dir, path, flags, mask, sx);
}

}  // namespace

// constinit has the table filled before any dynamic initialiser runs, so static constructors
// elsewhere can already call through it. The entries must keep the struct's order, and one left
// out fails to compile because SystemCall has no default constructor.
constinit SystemCalls sys{
    .openat = &real_openat,
    .openat2 = &real_openat2,
    .close = &::close,
    .dup_cloexec = &real_dup_cloexec,
    .read = &::read,
    .pread = &::pread,
    .write = &::write,
    .lseek = &::lseek,
    .ftruncate = &::ftruncate,
    .fstat = &::fstat,
    .fstatat = &::fstatat,
    .statx = &real_statx,
    .mkdirat = &::mkdirat,
    .renameat2 = &real_renameat2,
    .linkat = &::linkat,
    .unlinkat = &::unlinkat,
    .mkostemp = &::mkostemp,
    .fsync = &::fsync,
    .syncfs = &::syncfs,
    .chmod = &::chmod,
    .fchmod = &::fchmod,
    .futimens = &::futimens,
    .flistxattr = &::flistxattr,
    .fgetxattr = &::fgetxattr,
    .fsetxattr = &::fsetxattr,
    .fdopendir = &::fdopendir,
    .readdir = &::readdir,
    .closedir = &::closedir,
    .inotify_init1 = &::inotify_init1,
    .inotify_add_watch = &::inotify_add_watch,
    .inotify_rm_watch = &::inotify_rm_watch,
    .getrandom = &::getrandom,
};

}  // namespace quillo::platform
