// TOTP codes computed here by the reference algorithm, to check the program's against.
"use strict";
const crypto = require("node:crypto");

// The reference vectors' SHA-1 key, "12345678901234567890", in Base32.
const TOTP_KEY = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

function totpCode(keyText, hash, digits, period, unixSeconds) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(unixSeconds / period)));
  const mac = crypto.createHmac(hash, Buffer.from(keyText)).update(counter).digest();
  const offset = mac[mac.length - 1] & 0x0f;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 10 ** digits).padStart(digits, "0");
}

// The 6-digit, 30-second SHA-1 code of TOTP_KEY.
const totpAt = (unixSeconds) => totpCode("12345678901234567890", "sha1", 6, 30, unixSeconds);

module.exports = { TOTP_KEY, totpCode, totpAt };
