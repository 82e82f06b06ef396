"""Independent implementations for the crypto tests.

  spake2 SECRET_HEX IDENTITY ENTROPY_HEX [PEER_MSG_HEX]
      one symmetric SPAKE2 side (python-spake2, Ed25519) with fixed entropy:
      prints its message, then the key when the peer's message is given.
  blinding
      prints the symmetric blinding point S.
  argon2 PASSWORD_HEX SALT_HEX
      Argon2id v0x13, 19456 KiB, 2 passes, 1 lane, 32 bytes (argon2-cffi).
  confirm KEY_HEX ROLE DATA_HEX
      the key-confirmation tag HMAC-SHA256(key, "mavu-confirm-v1" || role || data)
      (Python's own hmac and hashlib).
"""
import hashlib
import hmac
import sys


def fixed_entropy(data):
    def entropy_f(n):
        assert n == len(data), (n, len(data))
        return data
    return entropy_f


def main(argv):
    cmd = argv[1]
    if cmd == "spake2":
        from spake2 import SPAKE2_Symmetric
        secret, ident, entropy = bytes.fromhex(argv[2]), argv[3].encode(), bytes.fromhex(argv[4])
        side = SPAKE2_Symmetric(secret, idSymmetric=ident, entropy_f=fixed_entropy(entropy))
        print(side.start().hex())
        if len(argv) > 5:
            print(side.finish(bytes.fromhex(argv[5])).hex())
    elif cmd == "blinding":
        from spake2.parameters.ed25519 import ParamsEd25519
        print(ParamsEd25519.S.to_bytes().hex())
    elif cmd == "argon2":
        from argon2.low_level import Type, hash_secret_raw
        out = hash_secret_raw(bytes.fromhex(argv[2]), bytes.fromhex(argv[3]), time_cost=2, memory_cost=19456,
                              parallelism=1, hash_len=32, type=Type.ID, version=19)
        print(out.hex())
    elif cmd == "confirm":
        key, role, data = bytes.fromhex(argv[2]), argv[3].encode(), bytes.fromhex(argv[4])
        print(hmac.new(key, b"mavu-confirm-v1" + role + data, hashlib.sha256).hexdigest())
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
