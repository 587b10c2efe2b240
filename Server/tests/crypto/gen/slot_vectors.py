# Expected ciphertexts of the slot tests from the openssl command line.
import hashlib, subprocess
def enc(cipher, key, data, iv=None):
    cmd=['openssl','enc','-'+cipher,'-K',key.hex(),'-nosalt','-provider','legacy','-provider','default']
    if iv is not None: cmd+=['-iv',iv.hex()]
    r=subprocess.run(cmd,input=data,capture_output=True)
    assert r.returncode==0, r.stderr
    return r.stdout.hex()
data=b'The quick brown fox'   # 19 bytes
iv8=b'abcdefgh'; iv16=b'0123456789abcdef'
rows=[('des',1,b'8bytekey',iv8),('des-ede',2,b'sixteen byte key',iv8),('des-ede3',3,b'twenty-four byte key 123',iv8),
      ('aes-128',6,b'sixteen byte key',iv16),('aes-192',7,b'twenty-four byte key 123',iv16),('aes-256',8,b'thirty-two byte key 0123456789ab',iv16)]
modes=[('cbc','0x100'),('cfb','0x200'),('ecb','0x300'),('ofb','0x400')]
for name,kind,key,iv in rows:
    for m,code in modes:
        c = name+'-'+m
        if name.startswith('des') and m=='cfb': c = name+'-cfb'   # cfb64
        if name=='des' and m in ('cbc','cfb','ecb','ofb'): c='des-'+m
        ivx = None if m=='ecb' else iv
        print('{%d, %s, "%s", "%s"},' % (kind, code, key.decode(), enc(c,key,data,ivx)))
pw=b'secret'+b'\0'*18; salt=b'saltsalt'
t=hashlib.md5(pw+salt).digest()
for i in range(999): t=hashlib.md5(t).digest()
print('pbe', enc('des-cbc', t[:8], data, t[8:]))
print('rc4', enc('rc4', b'0123456789abcdef', data))
print('md4', hashlib.new('md4', b'abc').hexdigest() if 'md4' in hashlib.algorithms_available else 'n/a')
