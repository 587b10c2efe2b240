// The encryptor table as block encryption reads it. The table itself (its
// file, the statements that define encryptors, their broadcast) is not built
// yet: until it is, no encryptor id has a key text, so a block that names
// an encryptor can neither be deciphered nor enciphered.
#pragma once

// The key text of encryptor id (1 to 255) and its length; null when the id
// has none. The text stays valid while the process runs.
const char *encryptor_key_text(int id, int *len);

// Test hook: the function that answers encryptor_key_text (null: no id has a
// key). Tests install one to encipher blocks with keys of their own.
using EncryptorKeyFn = const char *(*)(int id, int *len);
void set_encryptor_key_source(EncryptorKeyFn fn);
