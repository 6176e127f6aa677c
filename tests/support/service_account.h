#pragma once
// Root tests that play the service account: it plants links, FIFOs and files in the folders it
// owns, from a child process that holds only its ids, exactly as the account itself could.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace qentest {

struct AccountIds {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The ids of "qenuser"; zeros when there is no such account.
inline AccountIds ServiceAccountIds() {
  const passwd* account = getpwnam("qenuser");
  return account != nullptr ? AccountIds{account->pw_uid, account->pw_gid} : AccountIds{};
}

// Runs `plant` as the service account in a child process; true when every step succeeded.
inline bool AsServiceAccount(const std::function<bool()>& plant) {
  const AccountIds account = ServiceAccountIds();
  if (account.uid == 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    const bool done = setgroups(0, nullptr) == 0 && setresgid(account.gid, account.gid, account.gid) == 0 &&
                      setresuid(account.uid, account.uid, account.uid) == 0 && plant();
    _exit(done ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes `path` a folder of the service account's, as its data, cache and log folders are.
inline bool MakeServiceAccountFolder(const std::string& path) {
  const AccountIds account = ServiceAccountIds();
  return account.uid != 0 && (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) &&
         chown(path.c_str(), account.uid, account.gid) == 0;
}

}  // namespace qentest
