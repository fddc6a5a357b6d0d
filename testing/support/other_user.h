// Another account for the tests of what one user may do to another's files: its ids, and a way to run a piece
// of a test as it (a forked child that drops to it, when the test runs as root). Depends on POSIX only.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testing_support {

// Ids no account of a test machine uses: files are given to them, and a child takes them.
inline constexpr uid_t kOtherUid = 4321;
inline constexpr gid_t kOtherGid = 4322;
// A third account: the owner of a shared folder.
inline constexpr uid_t kFolderOwnerUid = 4323;

inline bool running_as_root() { return ::geteuid() == 0; }

// Runs `body` (which returns a text, empty for "all well") as kOtherUid:kOtherGid in a forked child when the test
// runs as root, else in this process as the user it runs as (to whom the same rules apply). The child's answer
// comes back through a pipe; a child that ends otherwise gives a text saying so.
template <typename Body>
std::string as_unprivileged_user(Body&& body) {
    if (!running_as_root()) return body();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "cannot make a pipe";
    const pid_t child = ::fork();
    if (child < 0) return "cannot fork";
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string answer;
        const gid_t groups[] = {kOtherGid};
        if (::setgroups(1, groups) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
            ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
            answer = "cannot take the other account's ids";
        } else {
            answer = body();
        }
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t n = ::write(pipe_fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buffer, std::size_t(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer += "; the child ended abnormally";
    return answer;
}

}  // namespace testing_support
