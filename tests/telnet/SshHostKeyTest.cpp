#include "telnet/SshHostKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/TempDir.h"

namespace {

// Made once: a new file only its owner can read, and the same key (so the
// same fingerprint) when it is read at the next start.
TEST(SshHostKeyTest, AMissingKeyIsMadeOnceAndReadBackTheSame) {
    TempDir dir;
    std::string path = dir.file("ssh_host_ed25519_key");
    std::string error;
    SshHostKey made;
    ASSERT_TRUE(made.loadOrMake(path, error)) << error;
    EXPECT_TRUE(made.wasMade());
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string first = made.fingerprint();
    EXPECT_EQ(first.rfind("256 SHA256:", 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 10), " (ED25519)") << first;

    SshHostKey again;
    ASSERT_TRUE(again.loadOrMake(path, error)) << error;
    EXPECT_FALSE(again.wasMade());
    EXPECT_EQ(again.fingerprint(), first);
}

struct BadKeyCase {
    const char* name;
    // Sets the path up in `dir`; returns the path to load.
    std::string (*prepare)(const TempDir& dir);
    const char* errorPart;
};

const BadKeyCase kBadKeys[] = {
    {"not a key",
     [](const TempDir& dir) {
         dir.write("key", "-----BEGIN OPENSSH PRIVATE KEY-----\ngarbage\n");
         return dir.file("key");
     },
     "is not a private key"},
    {"a directory",
     [](const TempDir& dir) {
         ::mkdir(dir.file("key").c_str(), 0700);
         return dir.file("key");
     },
     "Unable to read the host key"},
    {"in a directory that is not there", [](const TempDir& dir) { return dir.file("missing/key"); },
     "Unable to make the host key"},
    {"a link to where no file is",
     [](const TempDir& dir) {
         EXPECT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("key").c_str()), 0);
         return dir.file("key");
     },
     "Unable to make the host key"},
};

// A key it can't read or make is a reason, never a crash or a key made
// through a link.
TEST(SshHostKeyTest, KeysThatCantBeReadOrMadeSayWhy) {
    for (const BadKeyCase& c : kBadKeys) {
        TempDir dir;
        std::string path = c.prepare(dir);
        SshHostKey key;
        std::string error;
        EXPECT_FALSE(key.loadOrMake(path, error)) << c.name;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(key.key(), nullptr) << c.name;
        EXPECT_EQ(key.fingerprint(), "") << c.name;
        EXPECT_FALSE(dir.exists("elsewhere")) << c.name << ": written through the link";
    }
}

// The door keeps Ed25519 only: another type of key is refused, not served.
TEST(SshHostKeyTest, AnRsaKeyIsRefused) {
    TempDir dir;
    ssh_key rsa = nullptr;
    char* text = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_RSA, 2048, &rsa), SSH_OK);
    ASSERT_EQ(ssh_pki_export_privkey_base64(rsa, nullptr, nullptr, nullptr, &text), SSH_OK);
    dir.write("key", text);
    ssh_string_free_char(text);
    ssh_key_free(rsa);
    SshHostKey key;
    std::string error;
    EXPECT_FALSE(key.loadOrMake(dir.file("key"), error));
    EXPECT_NE(error.find("not an Ed25519 key"), std::string::npos) << error;
}

}  // namespace
