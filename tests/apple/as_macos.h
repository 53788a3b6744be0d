// The second half of the Apple compile check's prelude. The first half has read every system
// header the project names as Linux provides it; from here on the project's own code sees the
// system as macOS: __APPLE__ defined, __linux__ and __GLIBC__ not, the calls and constants of
// macOS that the code uses declared as Apple documents them, and what only Linux or glibc has
// either removed (macros) or poisoned (functions and fields), so that using one is an error.

// ---- which system this is
#undef __linux__
#undef __linux
#undef linux
#undef __gnu_linux__
#undef __GLIBC__
#undef __GLIBC_MINOR__
#undef __GNU_LIBRARY__
#define __APPLE__ 1
#define __MACH__ 1

// ---- macOS calls and constants the code uses (values from Apple's headers as documented;
// only their existence and types matter here)
extern "C" {
// <stdio.h>: rename without replacing (macOS 10.12 and later).
int renamex_np(const char* from, const char* to, unsigned int flags);
// <spawn.h>: file actions and attribute flags of Apple's posix_spawn.
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int filedes);
int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* actions, const char* path);
}
#define RENAME_EXCL 0x00000004
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
// <unistd.h>: confstr name of the per-user temporary folder.
#define _CS_DARWIN_USER_TEMP_DIR 65537
// <fcntl.h>: open a symbolic link itself.
#define O_SYMLINK 0x00200000
// <sys/socket.h>: no SIGPIPE on this socket.
#define SO_NOSIGPIPE 0x1022
// <sys/stat.h>: the time fields of struct stat as macOS names them (stored here in Linux's).
#define st_atimespec st_atim
#define st_mtimespec st_mtim
#define st_ctimespec st_ctim

// ---- Linux-only constants: absent on macOS (code that tests for them takes its other branch)
#undef O_PATH
#undef O_TMPFILE
#undef O_NOATIME
#undef O_DIRECT
#undef MSG_NOSIGNAL
#undef SOCK_CLOEXEC
#undef SOCK_NONBLOCK
#undef RENAME_NOREPLACE
#undef RENAME_EXCHANGE
#undef POSIX_FADV_NORMAL
#undef POSIX_FADV_SEQUENTIAL
#undef POSIX_FADV_RANDOM
#undef POSIX_FADV_WILLNEED
#undef POSIX_FADV_DONTNEED
#undef POSIX_FADV_NOREUSE

// ---- Linux- and glibc-only functions and fields: any use is an error
#pragma GCC poison pipe2 dup3 accept4 renameat2 fdatasync close_range closefrom posix_fadvise fallocate
#pragma GCC poison posix_spawn_file_actions_addclosefrom_np sysinfo get_nprocs memfd_create statx getrandom
#pragma GCC poison copy_file_range sendfile splice epoll_create epoll_create1 epoll_ctl epoll_wait
#pragma GCC poison inotify_init inotify_init1 eventfd timerfd_create prctl secure_getenv get_current_dir_name
#pragma GCC poison program_invocation_name program_invocation_short_name
#pragma GCC poison st_atim st_mtim st_ctim
