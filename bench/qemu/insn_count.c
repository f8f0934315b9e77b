/*
 * A QEMU TCG plug-in that counts the guest instructions each guest thread
 * executes, for the device-cost figures (bench/device-cost.sh).
 *
 *   qemu-aarch64 -plugin build/.../libqx_insn_count.so,out=counts.txt PROGRAM ...
 *
 * In user mode every guest thread is a vCPU of its own. Each translated
 * block gets an execution callback that adds the block's instruction count
 * to the counter of the vCPU running it: the counter is only ever written by
 * its own thread, so nothing races (a shared inline counter would lose
 * updates between threads). The thread's total is written when it exits, and
 * every still-running thread's total at process exit, one line each:
 *
 *   thread <n> vcpu <index> insns <count>
 *
 * where n numbers threads in the order they started (0 is the main thread).
 *
 * With profile=FILE it also writes, for the main thread, how often each
 * translated block ran (bench/device-profile.sh turns that into functions):
 *
 *   block <guest address, hex> insns <n> execs <count>
 *
 * QEMU does not install its plug-in header, so the few declarations used here
 * are written out below for plug-in API version 1 (QEMU 7.x): the functions
 * are resolved from the emulator binary when it loads this object.
 */
#include <inttypes.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define QX_EXPORT __attribute__((visibility("default")))

/* ---- the plug-in API, version 1 ---- */
typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t; /* only passed through */
struct qemu_plugin_tb;

enum qemu_plugin_cb_flags {
  QEMU_PLUGIN_CB_NO_REGS = 0,
  QEMU_PLUGIN_CB_R_REGS = 1,
  QEMU_PLUGIN_CB_RW_REGS = 2
};

typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_simple_cb_t)(qemu_plugin_id_t id, unsigned int vcpu_index);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);

void qemu_plugin_register_vcpu_init_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_simple_cb_t cb);
void qemu_plugin_register_vcpu_exit_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_simple_cb_t cb);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

QX_EXPORT int qemu_plugin_version = 1;
QX_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                  char** argv);

/* ---- counting ---- */

/* vCPU indices of live threads stay small in user mode (an exited thread's
 * index may be handed to a later one, which is why totals are flushed at
 * exit). One cache line per counter keeps threads off each other's lines. */
enum { kMaxVcpus = 256 };

struct Counter {
  uint64_t insns;
  int thread; /* start order of the thread now on this vCPU, -1 when none */
  char pad[64 - sizeof(uint64_t) - sizeof(int)];
};

static struct Counter counters[kMaxVcpus];
static int threadsStarted;
static int overflowed;
static FILE* out;

/* Profiling: one record per translation. Only the main thread (vCPU 0,
 * which no other thread can get while it runs) adds to execs. */
struct Block {
  uint64_t vaddr;
  uint64_t insns;
  uint64_t execs;
  struct Block* next;
};

/* Each block's execution callback gets a pointer to its instruction count;
 * blocks hold at most 512 instructions (longer ones get a record of their
 * own, as when profiling). */
enum { kMaxBlockInsns = 512 };
static uint64_t blockSizes[kMaxBlockInsns + 1];

static FILE* profile;
static struct Block* blocks;
static pthread_mutex_t blocksLock = PTHREAD_MUTEX_INITIALIZER;

static void Emit(int thread, unsigned int vcpu, uint64_t insns) {
  char line[96];
  snprintf(line, sizeof line, "thread %d vcpu %u insns %" PRIu64 "\n", thread, vcpu, insns);
  if (out) {
    fputs(line, out);
    fflush(out);
  } else {
    qemu_plugin_outs(line);
  }
}

static void VcpuInit(qemu_plugin_id_t id, unsigned int vcpu) {
  (void)id;
  if (vcpu >= kMaxVcpus) {
    overflowed = 1;
    return;
  }
  /* Thread creation is serialised by the emulator, so a plain counter
   * numbers threads in start order. */
  counters[vcpu].insns = 0;
  counters[vcpu].thread = __atomic_fetch_add(&threadsStarted, 1, __ATOMIC_RELAXED);
}

static void VcpuExit(qemu_plugin_id_t id, unsigned int vcpu) {
  (void)id;
  if (vcpu >= kMaxVcpus || counters[vcpu].thread < 0) return;
  Emit(counters[vcpu].thread, vcpu, counters[vcpu].insns);
  counters[vcpu].thread = -1;
  counters[vcpu].insns = 0;
}

static void BlockExecuted(unsigned int vcpu, void* userdata) {
  if (vcpu < kMaxVcpus) counters[vcpu].insns += *(const uint64_t*)userdata;
}

static void ProfiledBlockExecuted(unsigned int vcpu, void* userdata) {
  struct Block* block = userdata;
  if (vcpu < kMaxVcpus) counters[vcpu].insns += block->insns;
  if (vcpu == 0) ++block->execs;
}

static void BlockTranslated(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  const size_t n = qemu_plugin_tb_n_insns(tb);
  if (profile || n > kMaxBlockInsns) {
    struct Block* block = calloc(1, sizeof *block);
    if (block) {
      block->vaddr = qemu_plugin_tb_vaddr(tb);
      block->insns = n;
      pthread_mutex_lock(&blocksLock);
      block->next = blocks;
      blocks = block;
      pthread_mutex_unlock(&blocksLock);
      qemu_plugin_register_vcpu_tb_exec_cb(tb, ProfiledBlockExecuted, QEMU_PLUGIN_CB_NO_REGS,
                                           block);
      return;
    }
    overflowed = 1; /* out of memory: this block goes uncounted */
    return;
  }
  qemu_plugin_register_vcpu_tb_exec_cb(tb, BlockExecuted, QEMU_PLUGIN_CB_NO_REGS, &blockSizes[n]);
}

static void AtExit(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  for (unsigned int vcpu = 0; vcpu < kMaxVcpus; ++vcpu)
    if (counters[vcpu].thread >= 0) Emit(counters[vcpu].thread, vcpu, counters[vcpu].insns);
  if (overflowed) Emit(-1, kMaxVcpus, 0); /* some counts or profile records are missing */
  if (out) fclose(out);
  out = NULL;
  if (profile) {
    pthread_mutex_lock(&blocksLock);
    for (const struct Block* b = blocks; b; b = b->next)
      if (b->execs)
        fprintf(profile, "block %" PRIx64 " insns %" PRIu64 " execs %" PRIu64 "\n", b->vaddr,
                b->insns, b->execs);
    pthread_mutex_unlock(&blocksLock);
    fclose(profile);
    profile = NULL;
  }
}

QX_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                  char** argv) {
  (void)info;
  for (unsigned int vcpu = 0; vcpu < kMaxVcpus; ++vcpu) counters[vcpu].thread = -1;
  for (unsigned int n = 0; n <= kMaxBlockInsns; ++n) blockSizes[n] = n;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "out=", 4) == 0) {
      out = fopen(argv[i] + 4, "w");
      if (!out) {
        fprintf(stderr, "insn_count: cannot write %s\n", argv[i] + 4);
        return -1;
      }
    } else if (strncmp(argv[i], "profile=", 8) == 0) {
      profile = fopen(argv[i] + 8, "w");
      if (!profile) {
        fprintf(stderr, "insn_count: cannot write %s\n", argv[i] + 8);
        return -1;
      }
    } else {
      fprintf(stderr, "insn_count: unknown argument %s (use out=FILE, profile=FILE)\n", argv[i]);
      return -1;
    }
  }
  qemu_plugin_register_vcpu_init_cb(id, VcpuInit);
  qemu_plugin_register_vcpu_exit_cb(id, VcpuExit);
  qemu_plugin_register_vcpu_tb_trans_cb(id, BlockTranslated);
  qemu_plugin_register_atexit_cb(id, AtExit, NULL);
  return 0;
}
