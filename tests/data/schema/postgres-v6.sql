-- PostgreSQL store, schema version 6: version 5 with the kept row counts of decks and auth_sessions, kept by deferred triggers on those tables.
CREATE TABLE decks (deck_uuid TEXT PRIMARY KEY, owner_identity TEXT NOT NULL, visibility TEXT NOT NULL, revision BIGINT NOT NULL, content_bundle_hash TEXT NOT NULL, study_history_bundle_hash TEXT, last_upload_device_name TEXT, deck_title TEXT, deck_name TEXT, deck_card_count BIGINT, deck_audio_file_count BIGINT, deck_managed_audio_file_count BIGINT, deck_audio_formats TEXT NOT NULL DEFAULT '');
CREATE INDEX decks_owner ON decks (owner_identity, deck_uuid);
CREATE INDEX decks_visibility ON decks (visibility, deck_uuid);
CREATE TABLE deck_bundles (deck_uuid TEXT PRIMARY KEY REFERENCES decks (deck_uuid) ON DELETE CASCADE, byte_count BIGINT NOT NULL);
CREATE TABLE deck_bundle_chunks (deck_uuid TEXT NOT NULL REFERENCES deck_bundles (deck_uuid) ON DELETE CASCADE, chunk_index INTEGER NOT NULL, bytes BYTEA NOT NULL, PRIMARY KEY (deck_uuid, chunk_index));
ALTER TABLE deck_bundle_chunks ALTER COLUMN bytes SET STORAGE PLAIN;
CREATE TABLE deck_identity_owners (deck_uuid TEXT PRIMARY KEY, owner_identity TEXT);
CREATE INDEX deck_identity_owners_owner ON deck_identity_owners (owner_identity, deck_uuid);
CREATE TABLE auth_sessions (bearer_token TEXT PRIMARY KEY, owner_identity TEXT NOT NULL, created_at_unix_seconds BIGINT NOT NULL);
CREATE INDEX auth_sessions_owner ON auth_sessions (owner_identity);
CREATE TABLE oauth_pending_logins (login_token TEXT PRIMARY KEY, instance_url TEXT NOT NULL, client_id TEXT NOT NULL, client_secret TEXT NOT NULL, redirect_uri TEXT NOT NULL, expected_owner_identity TEXT, created_at_unix_seconds BIGINT NOT NULL, accepted_notice_version TEXT, accepted_notice_hash TEXT, accepted_lawful_basis TEXT, accepted_at_unix_seconds BIGINT);
CREATE INDEX oauth_pending_logins_instance ON oauth_pending_logins (instance_url);
CREATE TABLE account_privacy_acceptances (owner_identity TEXT NOT NULL, notice_version TEXT NOT NULL, notice_hash TEXT NOT NULL, lawful_basis TEXT NOT NULL, accepted_at_unix_seconds BIGINT NOT NULL, login_token TEXT NOT NULL, PRIMARY KEY (owner_identity, notice_version, notice_hash));
CREATE TABLE oauth_completed_logins (login_token TEXT PRIMARY KEY, owner_identity TEXT NOT NULL, completed_at_unix_seconds BIGINT NOT NULL);
CREATE TABLE oauth_start_attempts (instance_url TEXT NOT NULL, client_key TEXT NOT NULL, attempted_at_unix_seconds BIGINT NOT NULL);
CREATE INDEX oauth_start_attempts_client ON oauth_start_attempts (client_key, attempted_at_unix_seconds);
CREATE INDEX oauth_start_attempts_instance ON oauth_start_attempts (instance_url, attempted_at_unix_seconds);

ALTER TABLE oauth_pending_logins ADD COLUMN browser_nonce_digest TEXT;
ALTER TABLE decks ADD COLUMN IF NOT EXISTS derivation_version BIGINT NOT NULL DEFAULT 1;
ALTER TABLE auth_sessions ADD COLUMN IF NOT EXISTS device_name TEXT;
ALTER TABLE auth_sessions ADD COLUMN IF NOT EXISTS last_used_at_unix_seconds BIGINT;
CREATE TABLE IF NOT EXISTS account_page_sessions (cookie_digest TEXT PRIMARY KEY, owner_identity TEXT NOT NULL, expires_at_unix_seconds BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS account_page_sessions_owner ON account_page_sessions (owner_identity);
CREATE TABLE IF NOT EXISTS deck_bundle_totals (id SMALLINT PRIMARY KEY CHECK (id = 1), byte_count BIGINT NOT NULL);
INSERT INTO deck_bundle_totals (id, byte_count) SELECT 1, COALESCE(SUM(byte_count), 0) FROM deck_bundles ON CONFLICT (id) DO UPDATE SET byte_count = EXCLUDED.byte_count;
CREATE OR REPLACE FUNCTION deck_bundle_totals_follow() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP IN ('UPDATE', 'DELETE') THEN
    UPDATE deck_bundle_totals SET byte_count = byte_count - OLD.byte_count;
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    UPDATE deck_bundle_totals SET byte_count = byte_count + NEW.byte_count;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER deck_bundles_inserted AFTER INSERT ON deck_bundles FOR EACH ROW WHEN (NEW.byte_count <> 0) EXECUTE FUNCTION deck_bundle_totals_follow();
CREATE TRIGGER deck_bundles_updated AFTER UPDATE OF byte_count ON deck_bundles FOR EACH ROW WHEN (OLD.byte_count <> NEW.byte_count) EXECUTE FUNCTION deck_bundle_totals_follow();
CREATE TRIGGER deck_bundles_deleted AFTER DELETE ON deck_bundles FOR EACH ROW WHEN (OLD.byte_count <> 0) EXECUTE FUNCTION deck_bundle_totals_follow();
CREATE TABLE IF NOT EXISTS table_row_counts (table_name TEXT PRIMARY KEY, row_count BIGINT NOT NULL);
CREATE OR REPLACE FUNCTION table_row_counts_follow() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE table_row_counts SET row_count = row_count + CASE TG_OP WHEN 'INSERT' THEN 1 ELSE -1 END WHERE table_name = TG_TABLE_NAME;
  RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS decks_counted ON decks;
DROP TRIGGER IF EXISTS auth_sessions_counted ON auth_sessions;
CREATE CONSTRAINT TRIGGER decks_counted AFTER INSERT OR DELETE ON decks DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION table_row_counts_follow();
CREATE CONSTRAINT TRIGGER auth_sessions_counted AFTER INSERT OR DELETE ON auth_sessions DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION table_row_counts_follow();
INSERT INTO table_row_counts (table_name, row_count) SELECT 'decks', COUNT(*) FROM decks UNION ALL SELECT 'auth_sessions', COUNT(*) FROM auth_sessions ON CONFLICT (table_name) DO UPDATE SET row_count = EXCLUDED.row_count;
CREATE TABLE feruna_schema_version (version BIGINT NOT NULL);
INSERT INTO feruna_schema_version VALUES (6);
INSERT INTO decks VALUES ('3f1c2a9e-5b7d-4e21-9c3a-0d6b8e4f1a20', 'acct:ana@social.example', 'public', 3, 'sha256:6c1d8e0f2a4b6c8d0e2f4a6b8c0d2e4f6a8b0c2d4e6f8a0b2c4d6e8f0a2b4c6d', 'sha256:9e2f4a6b8c0d2e4f6a8b0c2d4e6f8a0b2c4d6e8f0a2b4c6d8e0f2a4b6c8d0e2f', 'Ana''s phone', 'Kanji N5', 'kanji-n5', 120, 40, 38, 'mp3,ogg', 2);
INSERT INTO decks VALUES ('7a0b4c6d-8e2f-4a1b-8c3d-5e7f9a1b3c5d', 'acct:ana@social.example', 'private', 1, 'sha256:0a2b4c6d8e0f2a4b6c8d0e2f4a6b8c0d2e4f6a8b0c2d4e6f8a0b2c4d6e8f0a2b', NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', 1);
INSERT INTO decks VALUES ('c4d6e8f0-a2b4-4c6d-9e0f-2a4b6c8d0e2f', 'acct:ben@mastodon.example:8443', 'unlisted', 12, 'sha256:f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f', 'sha256:1e0ff0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d', 'Tablet – Küche', 'Vokabeln – Öl & Straße', 'vokabeln', 2048, 0, 0, '', 2);
INSERT INTO deck_identity_owners VALUES ('3f1c2a9e-5b7d-4e21-9c3a-0d6b8e4f1a20', 'acct:ana@social.example');
INSERT INTO deck_identity_owners VALUES ('7a0b4c6d-8e2f-4a1b-8c3d-5e7f9a1b3c5d', 'acct:ana@social.example');
INSERT INTO deck_identity_owners VALUES ('c4d6e8f0-a2b4-4c6d-9e0f-2a4b6c8d0e2f', 'acct:ben@mastodon.example:8443');
INSERT INTO deck_identity_owners VALUES ('e8f0a2b4-c6d8-4e0f-a2b4-c6d8e0f2a4b6', NULL);
INSERT INTO auth_sessions VALUES ('sha256:5d41402abc4b2a76b9719d911017c592aa8e4b5c3b1f0e2d4c6a8b0d2f4e6a8c', 'acct:ana@social.example', 1765000000, 'Ana''s phone', 1765000420);
INSERT INTO auth_sessions VALUES ('sha256:7d793037a0760186574b0282f2f435e7c1a3e5f7092b4d6f8a1c3e5f7092b4d6', 'acct:ben@mastodon.example:8443', 1765000360, NULL, NULL);
INSERT INTO account_privacy_acceptances VALUES ('acct:ana@social.example', '2026-11-01', 'sha256:a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90', 'contract', 1764999990, 'login-token-ana-1');
INSERT INTO account_privacy_acceptances VALUES ('acct:ben@mastodon.example:8443', '2026-11-01', 'sha256:a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90', 'consent', 1765000350, 'login-token-ben-1');
INSERT INTO oauth_completed_logins VALUES ('login-token-ben-1', 'acct:ben@mastodon.example:8443', 1765000360);
INSERT INTO oauth_start_attempts VALUES ('https://social.example', '203.0.113.7', 1765000500);
INSERT INTO oauth_start_attempts VALUES ('https://mastodon.example:8443', '2001:db8:1:2::/64', 1765000510);
INSERT INTO deck_bundles VALUES ('3f1c2a9e-5b7d-4e21-9c3a-0d6b8e4f1a20', 12), ('7a0b4c6d-8e2f-4a1b-8c3d-5e7f9a1b3c5d', 5);
INSERT INTO deck_bundle_chunks VALUES ('3f1c2a9e-5b7d-4e21-9c3a-0d6b8e4f1a20', 0, '\x504b03041400'), ('3f1c2a9e-5b7d-4e21-9c3a-0d6b8e4f1a20', 1, '\x0800000000ff'), ('7a0b4c6d-8e2f-4a1b-8c3d-5e7f9a1b3c5d', 0, '\x504b050600');
INSERT INTO oauth_pending_logins VALUES ('login-token-cleo-1', 'https://social.example', 'client-id-1', 'client-secret-1', 'https://sync.example/api/v1/auth/callback', NULL, 1765000600, NULL, NULL, NULL, NULL, NULL);
INSERT INTO oauth_pending_logins VALUES ('login-token-ana-2', 'https://social.example', 'client-id-1', 'client-secret-1', 'https://sync.example/api/v1/auth/callback', 'acct:ana@social.example', 1765000610, '2026-11-01', 'sha256:a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90', 'contract', 1765000620, 'sha256:3c9f1e7a5b2d4f6a8c0e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a4c6e8b0d2f4a');
INSERT INTO account_page_sessions VALUES ('sha256:8b1a9953c4611296a827abf8c47804d7e6c49c6b6f4b1ea9a4c1b8e6d2f0a3c5', 'acct:ana@social.example', 1765001500);
