/* Records of the browsing and object services, included by quorlan110.h. */
#ifndef QUORLAN110_RECORDS_H
#define QUORLAN110_RECORDS_H

#endif
