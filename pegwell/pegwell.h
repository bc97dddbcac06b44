// Exports of the installer plug-in.
#ifndef PEGWELL_PEGWELL_H_
#define PEGWELL_PEGWELL_H_

#ifdef _WIN32
#define PEGWELL_API __declspec(dllexport)
#define PEGWELL_CDECL __cdecl
#else
#define PEGWELL_API __attribute__((visibility("default")))
#define PEGWELL_CDECL
#endif

// Copies the value of the tag block at the end of `path` into `out`.
// Returns the value's length, 0 when there is no tag (or it is empty),
// -1 for bad arguments and -2 when the value does not fit in `out_size`.
extern "C" PEGWELL_API int PEGWELL_CDECL ReadPETag(const char* path, char* out, int out_size);

class PEGWELL_API Cpegwell {
 public:
  Cpegwell();
  Cpegwell& operator=(const Cpegwell& other);
  Cpegwell& operator=(Cpegwell&& other);
};

extern PEGWELL_API int npegwell;
PEGWELL_API int fnpegwell();

#endif  // PEGWELL_PEGWELL_H_
