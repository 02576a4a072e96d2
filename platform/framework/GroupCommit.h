#pragma once
// The end of a wake-up (platform/system/WakeUp.h) for files and connections. Each
// file's writes held in the wake-up go out in one write, all or nothing; the files
// that hold what clients are told is recorded are then synced, once for all of them;
// only then do the connections that acknowledged in the wake-up close normally. When a
// synced file failed, its writes are undone and those connections are reset instead,
// so that their clients send again. Failures are reported after everything is decided.
class CFile;

// The file holds writes for the end of the wake-up.
void HoldWritesOf(CFile* file);
// The file is going away; its held writes were committed or given up.
void ForgetHeldWritesOf(CFile* file);
// Whether writes that must reach stable storage are held.
bool DurableWritesHeld();
// A connection's normal close waits for the held durable writes; a reset if they fail.
void CloseNormallyWhenCommitted(int fd);
// Closes a connected socket normally (FIN) now.
void CloseNormally(int fd);
// Commits everything held now: at the end of a wake-up, and before a file closes.
void CommitHeldWrites();
