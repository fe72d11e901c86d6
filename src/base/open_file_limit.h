#pragma once

namespace feruna {

// Raises the soft limit of open files to the hard one. A SQLite account snapshot holds one
// open file per deck until its archive is written, and an account may have any number of
// decks; the server's connections hold descriptors too. A failure leaves the limit as it was.
void raise_open_file_limit();

}  // namespace feruna
