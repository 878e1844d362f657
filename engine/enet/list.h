#pragma once
// Intrusive circular doubly linked list with a sentinel node. Records embed an
// ENetListNode as their first member, so a node pointer is the record pointer.

#include <cstddef>

struct ENetListNode {
    ENetListNode* next;
    ENetListNode* previous;
};

typedef ENetListNode* ENetListIterator;

struct ENetList {
    ENetListNode sentinel;
};

void enet_list_clear(ENetList* list);
// Inserts dataNode before position; returns dataNode.
ENetListIterator enet_list_insert(ENetListIterator position, void* dataNode);
// Unlinks the node and returns it.
void* enet_list_remove(ENetListIterator position);
// Moves the run first..last (inclusive) before position; returns first.
ENetListIterator enet_list_move(ENetListIterator position, void* dataFirst, void* dataLast);
size_t enet_list_size(ENetList* list);

inline ENetListIterator enet_list_begin(ENetList* list) { return list->sentinel.next; }
inline ENetListIterator enet_list_end(ENetList* list) { return &list->sentinel; }
inline bool enet_list_empty(ENetList* list) { return enet_list_begin(list) == enet_list_end(list); }
inline ENetListIterator enet_list_next(ENetListIterator it) { return it->next; }
inline ENetListIterator enet_list_previous(ENetListIterator it) { return it->previous; }
inline void* enet_list_front(ENetList* list) { return list->sentinel.next; }
inline void* enet_list_back(ENetList* list) { return list->sentinel.previous; }
