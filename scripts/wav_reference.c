/* Writes libsndfile's decoding of a WAV file as raw little-endian 32-bit
 * floats, all channels interleaved, and prints "channels frames rate".
 * Used by make-wav-matrix.sh to produce reference data for the tests. */
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s IN.wav OUT.f32\n", argv[0]);
    return 2;
  }
  SF_INFO info;
  memset(&info, 0, sizeof info);
  SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
  if (!in) {
    fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(NULL));
    return 1;
  }
  float* data = malloc(sizeof(float) * (size_t)info.frames * (size_t)info.channels + 1);
  const sf_count_t got = sf_readf_float(in, data, info.frames);
  sf_close(in);
  if (got != info.frames) {
    fprintf(stderr, "%s: short read\n", argv[1]);
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (!out) return 1;
  const size_t count = (size_t)info.frames * (size_t)info.channels;
  for (size_t i = 0; i < count; ++i) {
    unsigned char b[4];
    unsigned int u;
    memcpy(&u, &data[i], 4);
    b[0] = u & 0xFF;
    b[1] = (u >> 8) & 0xFF;
    b[2] = (u >> 16) & 0xFF;
    b[3] = u >> 24;
    fwrite(b, 1, 4, out);
  }
  free(data);
  if (fclose(out) != 0) return 1;
  printf("%d %lld %d\n", info.channels, (long long)info.frames, info.samplerate);
  return 0;
}
