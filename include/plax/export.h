/* Marks what libplax.so exports. Everything else in the library is hidden. */
#ifndef PLAX_EXPORT_H
#define PLAX_EXPORT_H

#define PLAX_API __attribute__((visibility("default")))

#endif
