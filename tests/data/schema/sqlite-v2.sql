-- SQLite store, schema version 2: version 1 with the deck reservations (a NULL owner is a
-- UUID retired by an account deletion).
CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);
INSERT INTO sync_schema_version VALUES (2);
CREATE TABLE decks (deck_uuid TEXT PRIMARY KEY NOT NULL, owner_identity TEXT NOT NULL, visibility TEXT NOT NULL, revision INTEGER NOT NULL, content_bundle_hash TEXT NOT NULL, study_history_bundle_hash TEXT, last_upload_device_name TEXT);
INSERT INTO decks VALUES ('3f1c2a9e-5b7d-4e21-9c3a-0d6b8e4f1a20', 'acct:ana@social.example', 'public', 3, 'sha256:6c1d8e0f2a4b6c8d0e2f4a6b8c0d2e4f6a8b0c2d4e6f8a0b2c4d6e8f0a2b4c6d', 'sha256:9e2f4a6b8c0d2e4f6a8b0c2d4e6f8a0b2c4d6e8f0a2b4c6d8e0f2a4b6c8d0e2f', 'Ana''s phone');
INSERT INTO decks VALUES ('7a0b4c6d-8e2f-4a1b-8c3d-5e7f9a1b3c5d', 'acct:ana@social.example', 'private', 1, 'sha256:0a2b4c6d8e0f2a4b6c8d0e2f4a6b8c0d2e4f6a8b0c2d4e6f8a0b2c4d6e8f0a2b', NULL, NULL);
INSERT INTO decks VALUES ('c4d6e8f0-a2b4-4c6d-9e0f-2a4b6c8d0e2f', 'acct:ben@mastodon.example', 'unlisted', 12, 'sha256:f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f', 'sha256:1e0ff0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d', 'Tablet – Küche');
CREATE TABLE deck_identity_owners (deck_uuid TEXT PRIMARY KEY NOT NULL, owner_identity TEXT);
INSERT INTO deck_identity_owners VALUES ('3f1c2a9e-5b7d-4e21-9c3a-0d6b8e4f1a20', 'acct:ana@social.example');
INSERT INTO deck_identity_owners VALUES ('7a0b4c6d-8e2f-4a1b-8c3d-5e7f9a1b3c5d', 'acct:ana@social.example');
INSERT INTO deck_identity_owners VALUES ('e8f0a2b4-c6d8-4e0f-a2b4-c6d8e0f2a4b6', NULL);
CREATE TABLE auth_sessions (bearer_token TEXT PRIMARY KEY NOT NULL, owner_identity TEXT NOT NULL, created_at_unix_seconds INTEGER NOT NULL);
INSERT INTO auth_sessions VALUES ('plain-token-of-ana-phone-1', 'acct:ana@social.example', 1765000000);
INSERT INTO auth_sessions VALUES ('plain-token-of-ben-tablet-2', 'acct:ben@mastodon.example', 1765000360);
