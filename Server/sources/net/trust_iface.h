// The trust rules of client addresses (trust.ini), as start-up uses them.
#pragma once

// Reads trust.ini in the SETUP directory beside program_dir, writing the
// default file when it is missing.
void load_trust_info(const char *program_dir);
