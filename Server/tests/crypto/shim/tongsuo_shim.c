/* A stand-in crypto library for the tests: it exports only the version
 * entry points by which the provider tells the library kind apart, so the
 * Tongsuo detection and the refusal paths of its slots can be tested
 * without the real library. */
static unsigned long shim_tongsuo_ver = 0x80400000UL; /* 8.4.0 */

unsigned long OpenSSL_version_num(void) { return 0x30000000UL; }
unsigned long Tongsuo_version_num(void) { return shim_tongsuo_ver; }
void zp_shim_set_tongsuo_ver(unsigned long v) { shim_tongsuo_ver = v; }
