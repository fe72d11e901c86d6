#pragma once
// The account commands on a storage root, beside a running server or not. Each writes its
// rows in one "BEGIN IMMEDIATE" transaction on a connection of its own, which SQLite orders
// among the server's writers, and never runs the store's bundle-tree repairs, which assume
// that one process owns the tree. An identity that names no account is refused inside that
// transaction: "no account with identity {identity}". Other errors: those of
// open_current_database and the database's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "sync/model/account_deletion.h"

namespace feruna {

// Removes every session of the account: the server's next request with one of its tokens
// finds no session.
Result<uint64_t, std::string> sqlite_revoke_sessions(const std::filesystem::path& root,
                                                     const std::string& identity);

// The account deletion of the web flow (rows, stored sizes, sessions, acceptances; the deck
// UUIDs stay retired, so no upload can bring a directory back). After the commit each deck
// directory is moved aside as a delete tombstone and removed; one that cannot be is reported
// as "account deleted, but its bundle files stay: {error}", and a server's sweep removes a
// tombstone whose row is gone.
Result<AccountDeletion, std::string> sqlite_delete_account(const std::filesystem::path& root,
                                                           const std::string& identity);

// A new session of the account under the device name, if given; returns its bearer token,
// of which only the digest is stored.
Result<std::string, std::string> sqlite_create_session(
    const std::filesystem::path& root, const std::string& identity,
    const std::optional<std::string>& device_name);

}  // namespace feruna
