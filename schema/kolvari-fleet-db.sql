-- The fleet database that kolvari.exe --fleet FOLDER --db FILE (and kolvari-fleet
-- FOLDER --db FILE) writes: its tables and indexes, database schema version 2.
-- Times are ISO 8601 in UTC; utc_offset_minutes beside them is the scan's offset.
-- A data table gets a column added at its end for a column that a result has
-- and this layout does not.

CREATE TABLE "meta" (
  "db_schema_version" INTEGER NOT NULL,
  "program" TEXT NOT NULL,
  "program_version" TEXT NOT NULL,
  "rolled_up" TEXT NOT NULL,
  "folder" TEXT NOT NULL,
  "since_days" INTEGER,
  "stale_after_days" INTEGER NOT NULL,
  "computers" INTEGER NOT NULL
);
CREATE TABLE "machines" (
  "id" INTEGER PRIMARY KEY,
  "computer" TEXT NOT NULL,
  "network_name" TEXT NOT NULL,
  "file" TEXT NOT NULL,
  "scan_time" TEXT NOT NULL,
  "utc_offset_minutes" INTEGER NOT NULL,
  "earlier_scans" INTEGER NOT NULL,
  "os_build" TEXT,
  "os" TEXT,
  "model" TEXT,
  "serial_number" TEXT,
  "bios" TEXT,
  "total_ram_gb" REAL,
  "c_space" TEXT,
  "c_free_gb" REAL,
  "c_free_share" REAL,
  "uptime_days" REAL,
  "last_boot" TEXT,
  "temperature_celsius" REAL,
  "bitlocker" TEXT,
  "bitlocker_state" TEXT CHECK ("bitlocker_state" IN ('protected', 'suspended', 'off', 'unknown')),
  "bitlocker_state_reason" TEXT,
  "last_restore_point" TEXT,
  "benchmark_score" TEXT,
  "signed_in_user" TEXT,
  "domain" TEXT,
  "domain_joined" INTEGER CHECK ("domain_joined" IN (0, 1)),
  "ip_addresses" TEXT,
  "antivirus" TEXT,
  "antivirus_state" TEXT,
  "elevated" INTEGER NOT NULL CHECK ("elevated" IN (0, 1)),
  "concerns" INTEGER NOT NULL,
  "accepted" INTEGER NOT NULL,
  "changes" INTEGER,
  "days_since_scan" REAL NOT NULL,
  "stale" INTEGER NOT NULL CHECK ("stale" IN (0, 1)),
  "baseline_file" TEXT,
  "baseline_scan_time" TEXT,
  "baseline_utc_offset_minutes" INTEGER,
  "disk_health" TEXT,
  "defender" TEXT,
  "pending_restart" TEXT,
  "last_update" TEXT,
  "firewall" TEXT,
  "machine_guid" TEXT,
  "flag" TEXT
);
CREATE TABLE "concerns" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "scan_time" TEXT NOT NULL,
  "utc_offset_minutes" INTEGER NOT NULL,
  "area" TEXT,
  "rule" TEXT,
  "concern" TEXT,
  "accepted" TEXT
);
CREATE TABLE "rules" (
  "rule" TEXT PRIMARY KEY,
  "area" TEXT,
  "text" TEXT,
  "computers" INTEGER NOT NULL,
  "share" REAL NOT NULL,
  "accepted" INTEGER NOT NULL,
  "off" INTEGER NOT NULL CHECK ("off" IN (0, 1))
);
CREATE TABLE "changes" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "sheet" TEXT NOT NULL,
  "change" TEXT NOT NULL,
  "item" TEXT,
  "before" TEXT,
  "after" TEXT,
  "baseline_scan_time" TEXT NOT NULL,
  "baseline_utc_offset_minutes" INTEGER NOT NULL,
  "scan_time" TEXT NOT NULL,
  "utc_offset_minutes" INTEGER NOT NULL
);
CREATE TABLE "not_reporting" (
  "computer" TEXT NOT NULL,
  "reason" TEXT NOT NULL,
  "machine_id" INTEGER REFERENCES "machines" ("id"),
  "scan_time" TEXT,
  "utc_offset_minutes" INTEGER,
  "days_since_scan" REAL
);
CREATE TABLE "skipped" (
  "file" TEXT NOT NULL,
  "reason" TEXT NOT NULL
);
CREATE TABLE "security" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "type" TEXT,
  "name" TEXT,
  "status" TEXT
);
CREATE TABLE "startup" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "name" TEXT,
  "path" TEXT,
  "ai_status" TEXT
);
CREATE TABLE "programs" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "program_name" TEXT,
  "ai_status" TEXT
);
CREATE TABLE "drivers" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "device" TEXT,
  "version" TEXT,
  "ai_status" TEXT
);
CREATE TABLE "processes" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "process_name" TEXT,
  "memory_mb" REAL,
  "ai_status" TEXT
);
CREATE TABLE "services" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "service_name" TEXT,
  "status" TEXT,
  "start_type" TEXT,
  "ai_status" TEXT
);
CREATE TABLE "extensions" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "browser" TEXT,
  "extension_name" TEXT,
  "id" TEXT,
  "ai_status" TEXT
);
CREATE TABLE "hardware_errors" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "time" TEXT,
  "type" TEXT,
  "source" TEXT,
  "message" TEXT,
  "utc_offset_minutes" INTEGER NOT NULL
);
CREATE TABLE "crash_dumps" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "crash_date" TEXT,
  "file" TEXT,
  "utc_offset_minutes" INTEGER NOT NULL
);
CREATE TABLE "checks" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "check" TEXT,
  "area" TEXT,
  "status" TEXT,
  "value" TEXT,
  "expected" TEXT,
  "source" TEXT,
  "note" TEXT
);
CREATE TABLE "software" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "name" TEXT,
  "version" TEXT,
  "publisher" TEXT,
  "install_date" TEXT,
  "scope" TEXT,
  "key" TEXT
);
CREATE TABLE "autostart" (
  "machine_id" INTEGER NOT NULL REFERENCES "machines" ("id"),
  "computer" TEXT NOT NULL,
  "location" TEXT,
  "entry" TEXT,
  "command" TEXT,
  "image_path" TEXT,
  "exists" TEXT,
  "signer" TEXT,
  "signature" TEXT,
  "user_writable" TEXT,
  "scope" TEXT,
  "enabled" TEXT,
  "status" TEXT
);

CREATE INDEX "machines_computer" ON "machines" ("computer");
CREATE INDEX "concerns_machine_id" ON "concerns" ("machine_id");
CREATE INDEX "concerns_rule" ON "concerns" ("rule");
CREATE INDEX "changes_machine_id" ON "changes" ("machine_id");
CREATE INDEX "changes_sheet" ON "changes" ("sheet");
CREATE INDEX "not_reporting_computer" ON "not_reporting" ("computer");
CREATE INDEX "skipped_file" ON "skipped" ("file");
CREATE INDEX "security_machine_id" ON "security" ("machine_id");
CREATE INDEX "security_name" ON "security" ("name");
CREATE INDEX "startup_machine_id" ON "startup" ("machine_id");
CREATE INDEX "startup_name" ON "startup" ("name");
CREATE INDEX "programs_machine_id" ON "programs" ("machine_id");
CREATE INDEX "programs_program_name" ON "programs" ("program_name");
CREATE INDEX "drivers_machine_id" ON "drivers" ("machine_id");
CREATE INDEX "drivers_device" ON "drivers" ("device");
CREATE INDEX "processes_machine_id" ON "processes" ("machine_id");
CREATE INDEX "processes_process_name" ON "processes" ("process_name");
CREATE INDEX "services_machine_id" ON "services" ("machine_id");
CREATE INDEX "services_service_name" ON "services" ("service_name");
CREATE INDEX "extensions_machine_id" ON "extensions" ("machine_id");
CREATE INDEX "extensions_extension_name" ON "extensions" ("extension_name");
CREATE INDEX "extensions_id" ON "extensions" ("id");
CREATE INDEX "hardware_errors_machine_id" ON "hardware_errors" ("machine_id");
CREATE INDEX "hardware_errors_time" ON "hardware_errors" ("time");
CREATE INDEX "crash_dumps_machine_id" ON "crash_dumps" ("machine_id");
CREATE INDEX "crash_dumps_crash_date" ON "crash_dumps" ("crash_date");
CREATE INDEX "checks_machine_id" ON "checks" ("machine_id");
CREATE INDEX "checks_check" ON "checks" ("check");
CREATE INDEX "checks_status" ON "checks" ("status");
CREATE INDEX "software_machine_id" ON "software" ("machine_id");
CREATE INDEX "software_name" ON "software" ("name");
CREATE INDEX "software_key" ON "software" ("key");
CREATE INDEX "autostart_machine_id" ON "autostart" ("machine_id");
CREATE INDEX "autostart_entry" ON "autostart" ("entry");
CREATE INDEX "autostart_image_path" ON "autostart" ("image_path");

CREATE VIRTUAL TABLE "program_search" USING fts5("program_name", tokenize = 'trigram', detail = 'none', columnsize = 0);
