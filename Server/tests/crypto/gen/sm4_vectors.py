# Reference data of the SM4 tests from the openssl command line: CBC without
# padding over 4 KiB, and ECB over several blocks. Writes
# ../data/sm4_vectors.txt (run from any directory; needs openssl 1.1.1+).
import hashlib, os, subprocess

def openssl(cipher, key, data, iv=None):
    cmd = ['openssl', 'enc', '-' + cipher, '-nopad', '-nosalt', '-K', key.hex()]
    if iv is not None:
        cmd += ['-iv', iv.hex()]
    r = subprocess.run(cmd, input=data, capture_output=True)
    assert r.returncode == 0, r.stderr
    assert len(r.stdout) == len(data)
    return r.stdout

def stream(seed, n):
    # Deterministic bytes: SHA-256 in counter mode over a seed.
    out = b''
    i = 0
    while len(out) < n:
        out += hashlib.sha256(seed + i.to_bytes(4, 'big')).digest()
        i += 1
    return out[:n]

rows = []
key = stream(b'cbc key', 16)
iv = stream(b'cbc iv', 16)
plain = stream(b'cbc plain', 4096)
rows.append(('cbc', key, iv, plain, openssl('sm4-cbc', key, plain, iv)))
key = stream(b'ecb key', 16)
plain = stream(b'ecb plain', 80)
rows.append(('ecb', key, b'', plain, openssl('sm4-ecb', key, plain)))

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'sm4_vectors.txt')
with open(path, 'w') as f:
    f.write('# mode key iv plaintext ciphertext (hex; iv "-" for ECB), from sm4_vectors.py\n')
    for mode, k, v, p, c in rows:
        f.write('%s %s %s %s %s\n' % (mode, k.hex(), v.hex() or '-', p.hex(), c.hex()))
