/* Device identity: 16 bytes that stay the same on one machine and reveal nothing of the machine's own
 * identifier. They are an HMAC-SHA256 over the systemd/D-Bus machine id under a fixed label, cut to
 * 16 bytes, so the id cannot be recovered from them and other programs' derived ids do not match ours.
 *
 * Return codes: 0 success, -1 no output buffer, -2 no readable machine id, -3 malformed machine id,
 * -4 digest failure. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#define VORSK_EXPORT __attribute__((visibility("default")))

static const char kLabel[] = "TidewellTool device identity v1";

static int read_machine_id(char out[33]) {
  static const char* const paths[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  for (size_t i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
    FILE* f = fopen(paths[i], "rb");
    if (!f) continue;
    char buf[64];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ')) --n;
    if (n != 32) return -3;
    for (size_t k = 0; k < 32; ++k) {
      char c = buf[k];
      int hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return -3;
    }
    memcpy(out, buf, 32);
    out[32] = '\0';
    return 0;
  }
  return -2;
}

VORSK_EXPORT int32_t VORSKGetIdentify(unsigned char* out16) {
  if (!out16) return -1;
  char id[33];
  int rc = read_machine_id(id);
  if (rc != 0) return rc;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha256(), kLabel, (int)(sizeof kLabel - 1), (const unsigned char*)id, 32, mac, &mac_len) ||
      mac_len < 16)
    return -4;
  memcpy(out16, mac, 16);
  return 0;
}
