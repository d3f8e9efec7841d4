/* Host type descriptor interfaces with their IIDs, included by quorlan110.h. */
#ifndef QUORLAN110_DESCRIPTORS_H
#define QUORLAN110_DESCRIPTORS_H

#endif
