// Installing change capture at start-up and opening the modify logs.
#pragma once

// Installs the senders, the built-in routines, the thread loops and the
// hooks of the lower layers; the server is its own change-capture server.
void init_capture_services();
// Opens every partition's logs from the catalog and starts the receive and
// writer threads and the change-sending lock's thread.
void open_modify_logs();
