-- SQLite store, schema version 3: deck metadata, OAuth logins before the privacy notice
-- was recorded, with the applications table that version 4 drops.
CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);
INSERT INTO sync_schema_version VALUES (3);
CREATE TABLE decks (deck_uuid TEXT PRIMARY KEY NOT NULL, owner_identity TEXT NOT NULL, visibility TEXT NOT NULL, revision INTEGER NOT NULL, content_bundle_hash TEXT NOT NULL, study_history_bundle_hash TEXT, last_upload_device_name TEXT, deck_title TEXT, deck_name TEXT, deck_card_count INTEGER, deck_audio_file_count INTEGER, deck_managed_audio_file_count INTEGER, deck_audio_formats TEXT NOT NULL DEFAULT '');
CREATE INDEX idx_sync_decks_owner ON decks(owner_identity, deck_uuid);
CREATE INDEX idx_sync_decks_visibility ON decks(visibility, deck_uuid);
INSERT INTO decks VALUES ('3f1c2a9e-5b7d-4e21-9c3a-0d6b8e4f1a20', 'acct:ana@social.example', 'public', 3, 'sha256:6c1d8e0f2a4b6c8d0e2f4a6b8c0d2e4f6a8b0c2d4e6f8a0b2c4d6e8f0a2b4c6d', 'sha256:9e2f4a6b8c0d2e4f6a8b0c2d4e6f8a0b2c4d6e8f0a2b4c6d8e0f2a4b6c8d0e2f', 'Ana''s phone', 'Kanji N5', 'kanji-n5', 120, 40, 38, 'mp3,ogg');
INSERT INTO decks VALUES ('7a0b4c6d-8e2f-4a1b-8c3d-5e7f9a1b3c5d', 'acct:ana@social.example', 'private', 1, 'sha256:0a2b4c6d8e0f2a4b6c8d0e2f4a6b8c0d2e4f6a8b0c2d4e6f8a0b2c4d6e8f0a2b', NULL, NULL, NULL, NULL, NULL, NULL, NULL, '');
INSERT INTO decks VALUES ('c4d6e8f0-a2b4-4c6d-9e0f-2a4b6c8d0e2f', 'acct:ben@mastodon.example:8443', 'unlisted', 12, 'sha256:f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f', 'sha256:1e0ff0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d', 'Tablet – Küche', 'Vokabeln – Öl & Straße', 'vokabeln', 2048, 0, 0, '');
CREATE TABLE deck_identity_owners (deck_uuid TEXT PRIMARY KEY NOT NULL, owner_identity TEXT);
CREATE INDEX idx_deck_identity_owners_owner ON deck_identity_owners(owner_identity, deck_uuid);
INSERT INTO deck_identity_owners VALUES ('3f1c2a9e-5b7d-4e21-9c3a-0d6b8e4f1a20', 'acct:ana@social.example');
INSERT INTO deck_identity_owners VALUES ('7a0b4c6d-8e2f-4a1b-8c3d-5e7f9a1b3c5d', 'acct:ana@social.example');
INSERT INTO deck_identity_owners VALUES ('c4d6e8f0-a2b4-4c6d-9e0f-2a4b6c8d0e2f', 'acct:ben@mastodon.example:8443');
INSERT INTO deck_identity_owners VALUES ('e8f0a2b4-c6d8-4e0f-a2b4-c6d8e0f2a4b6', NULL);
CREATE TABLE auth_sessions (bearer_token TEXT PRIMARY KEY NOT NULL, owner_identity TEXT NOT NULL, created_at_unix_seconds INTEGER NOT NULL);
CREATE INDEX idx_auth_sessions_owner ON auth_sessions(owner_identity);
INSERT INTO auth_sessions VALUES ('plain-token-of-ana-phone-1', 'acct:ana@social.example', 1765000000);
INSERT INTO auth_sessions VALUES ('sha256:7d793037a0760186574b0282f2f435e7c1a3e5f7092b4d6f8a1c3e5f7092b4d6', 'acct:ben@mastodon.example:8443', 1765000360);
CREATE TABLE oauth_pending_logins (login_token TEXT PRIMARY KEY NOT NULL, instance_url TEXT NOT NULL, client_id TEXT NOT NULL, client_secret TEXT NOT NULL, created_at_unix_seconds INTEGER NOT NULL, expected_owner_identity TEXT);
INSERT INTO oauth_pending_logins VALUES ('login-token-cleo-1', 'https://social.example', 'client-id-1', 'client-secret-1', 1765000600, NULL);
INSERT INTO oauth_pending_logins VALUES ('login-token-ana-2', 'https://social.example', 'client-id-1', 'client-secret-1', 1765000610, 'acct:ana@social.example');
CREATE TABLE oauth_applications (instance_url TEXT PRIMARY KEY NOT NULL, client_id TEXT NOT NULL, client_secret TEXT NOT NULL);
INSERT INTO oauth_applications VALUES ('https://social.example', 'client-id-1', 'client-secret-1');
