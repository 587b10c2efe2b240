# Reference values of the SM2, SM3 and SM4 slot tests from the openssl
# command line (and Python's hashlib for SM3 over the identity digest).
# The SM2 key is the example key pair of the SM2 signature standard; the
# signature and ciphertext are random, any valid one serves.
import hashlib, subprocess, tempfile, os
def run(args, data=b''):
    r = subprocess.run(['openssl'] + args, input=data, capture_output=True)
    assert r.returncode == 0, r.stderr
    return r.stdout
print('sm3 abc', run(['dgst', '-sm3', '-hex'], b'abc').split()[-1].decode())
k = bytes.fromhex('0123456789abcdeffedcba9876543210')
print('sm4-cbc', run(['enc', '-sm4-cbc', '-K', k.hex(), '-iv', '00' * 16], k).hex())
d = bytes.fromhex('3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8')
oid = bytes.fromhex('06082a811ccf5501822d')
body = b'\x02\x01\x01\x04\x20' + d + b'\xa0' + bytes([len(oid)]) + oid
tmp = tempfile.mkdtemp()
kder, kpem, ppem, msg = (os.path.join(tmp, n) for n in ('k.der', 'k.pem', 'p.pem', 'm'))
open(kder, 'wb').write(b'\x30' + bytes([len(body)]) + body)
run(['ec', '-inform', 'DER', '-in', kder, '-out', kpem])
run(['pkey', '-in', kpem, '-pubout', '-out', ppem])
pub = run(['pkey', '-pubin', '-in', ppem, '-outform', 'DER'])[-64:]
print('pub', pub.hex())
p = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF
a, b = p - 3, 0x28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93
gx = 0x32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7
gy = 0xBC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0
uid = b'1234567812345678'
z = hashlib.new('sm3', (len(uid) * 8).to_bytes(2, 'big') + uid + b''.join(
    v.to_bytes(32, 'big') for v in (a, b, gx, gy)) + pub).digest()
print('z', z.hex())
m = b'message digest'
open(msg, 'wb').write(m)
der = run(['pkeyutl', '-sign', '-in', msg, '-inkey', kpem, '-rawin', '-digest', 'sm3', '-pkeyopt',
           'distid:' + uid.decode()])
# DER SEQUENCE of two INTEGERs into r || s of 32 bytes each
i, out = 2, b''
for _ in range(2):
    n = der[i + 1]; v = der[i + 2:i + 2 + n]; i += 2 + n
    out += v[-32:].rjust(32, b'\0')
print('sig', out.hex())
print('ct', run(['pkeyutl', '-encrypt', '-pubin', '-inkey', ppem, '-in', msg]).hex())
