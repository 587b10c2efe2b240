// BACKUP TABLE, SCHEMA, USER and DATABASE into one dump file (services/dump_format.h),
// and the list of running backups and restores that SYS_ALL_RESTORES shows.
#pragma once

#include <cstdint>
#include <string>

struct BackupStmt;

// Contract: 1273 in a trigger; SYSTEM goes to do_backup_sys
// (services/sysbackup.h), with ALL NODE too; the other ALL NODE forms to
// backup_allnode (services/backup_allnode.h);
// 1389 for a path outside /BACKUP; 578 for a password of fewer than 8
// bytes. The session's work is committed; the backup runs in a transaction
// of its own whose snapshot, taken at its start, every table is read at;
// the dump is written under a temporary name and takes its own only when
// complete (the file that was there stays until then). The backup's
// transaction is committed, or rolled back on error, and a new one begun.
void do_backup(BackupStmt *stmt);

// One running operation, listed from construction to destruction.
struct BackupInfo {
  int16_t node;
  int32_t operation;  // 1 backup, 2 restore
  int32_t kind;       // 0 system ... 4 table
  std::string path;
  int64_t total = 0;
  int64_t done = 0;
  int64_t rows = 0;
  int64_t start_us = 0;
  BackupInfo(int32_t operation, int32_t kind, const std::string &path);
  ~BackupInfo();
  BackupInfo(const BackupInfo &) = delete;
  BackupInfo &operator=(const BackupInfo &) = delete;
};

// Installs BACKUP as the dispatcher's handler of the BACKUP kinds and the
// rows of SYS_ALL_RESTORES.
void init_backup();
