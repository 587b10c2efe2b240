// The login handshake of a new TCP connection: the encryption probes, the
// login packet, the trust and user checks and the answer.
#pragma once

#include <cstdint>

#include "net/dbc.h"

// Handles one packet of a connection that has not logged in. 1 when the
// session is complete; 0 when the connection was released or another packet
// is expected. The caller holds the receive thread's net_mutex.
int build_tcp_dbc(TcpDBC *tcp, char *packet, int length, bool in_receive_thread);
// Deciphers data in place with the session's RSA key, 32 bytes at a time.
void rsa_decrypt(DBC *dbc, uint8_t *data, int length);
// The user id when the login may proceed, else 0.
int check_login(int db_id, const char *user, const char *password, uint32_t peer_ip, int8_t *user_byte,
                QuotaCtl *quota);
