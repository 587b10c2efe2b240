// The type-name map read from SETUP/types.ini: aliases the parser turns into
// type names before it resolves them.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/memctx.h"
#include "types/type_table.h"

const char types_ini_default[] =
    "BOOL      BOOLEAN\r\n"
    "INT       INTEGER\r\n"
    "SHORT     SMALLINT\r\n"
    "LONGINT   BIGINT\r\n"
    "LONG      CLOB\r\n"
    "REAL      FLOAT\r\n"
    "DECIMAL   NUMERIC\r\n"
    "TEXT      VARCHAR\r\n"
    "NCHAR     CHAR\r\n"
    "NVARCHAR  VARCHAR\r\n"
    "NVARCHAR2 VARCHAR\r\n"
    "VARCHAR2  VARCHAR\r\n"
    "NCLOB     CLOB\r\n"
    "PLS_INTEGER INTEGER\r\n"
    "BINARY_INTEGER INTEGER\r\n"
    "BINARY_DOUBLE DOUBLE\r\n"
    "BINARY_FLOAT FLOAT\r\n"
    "RAW BINARY\r\n"
    "XMLTYPE XML\r\n";

char *map_file_path;

namespace {

struct TypeMapEntry {
  TypeMapEntry *next;
  char *alias;
  char *target;
};
TypeMapEntry *type_map;

enum { WORD_MAX = 255 };

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ascii_ieq(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

bool write_all(int fd, const char *p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// The next whitespace-separated word of fd, or null at end of file. A word
// longer than the reader's buffer is cut to its first 255 bytes.
char *read_text(int fd) {
  char word[WORD_MAX + 1];
  size_t n = 0;
  char c;
  for (;;) {
    ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return nullptr;
    if (!is_blank(c)) break;
  }
  for (;;) {
    if (n < WORD_MAX) word[n++] = c;
    ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || is_blank(c)) break;
  }
  word[n] = 0;
  return mc_strdup(curr_mem(), word);
}

void load_type_maps(const char *dir) {
  MemCtx *cata = &cata_mem.head;
  if (dir) {
    size_t n = std::strlen(dir) + sizeof "/../SETUP/types.ini";
    char *p = static_cast<char *>(mc_alloc(cata, n));
    std::memcpy(p, dir, std::strlen(dir));
    std::memcpy(p + std::strlen(dir), "/../SETUP/types.ini", sizeof "/../SETUP/types.ini");
    if (map_file_path) mc_free(map_file_path);
    map_file_path = p;
  }
  const char *path = map_file_path ? map_file_path : "../SETUP/types.ini";
  int fd = ::open(path, O_RDWR);
  if (fd < 0) {
    fd = ::open(path, O_RDWR | O_CREAT | O_EXCL, 0660);
    if (fd >= 0) {
      if (!write_all(fd, types_ini_default, sizeof types_ini_default - 1) ||
          ::lseek(fd, 0, SEEK_SET) < 0) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  // Free the old map; it is replaced even when the file cannot be read.
  for (TypeMapEntry *e = type_map; e;) {
    TypeMapEntry *nx = e->next;
    mc_free(e->alias);
    mc_free(e->target);
    mc_free(e);
    e = nx;
  }
  type_map = nullptr;
  if (fd < 0) return;
  TypeMapEntry **tail = &type_map;
  for (;;) {
    char *alias = read_text(fd);
    if (!alias) break;
    char *target = read_text(fd);
    if (!target) {
      mc_free(alias);
      break;
    }
    TypeMapEntry *e = static_cast<TypeMapEntry *>(mc_alloc(cata, sizeof(TypeMapEntry)));
    e->next = nullptr;
    e->alias = mc_strdup(cata, alias);
    e->target = mc_strdup(cata, target);
    mc_free(alias);
    mc_free(target);
    *tail = e;
    tail = &e->next;
  }
  ::close(fd);
}

const char *xlateSqlType(const char *name) {
  if (!name) return name;
  for (TypeMapEntry *e = type_map; e; e = e->next)
    if (ascii_ieq(e->alias, name)) return e->target;
  return name;
}
