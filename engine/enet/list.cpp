/*
 * Links and unlinks nodes that live inside the caller's records, so nothing here allocates or
 * frees. Since the ring closes on its sentinel, an empty list and the two ends need no special
 * case.
 */
#include "engine/enet/list.h"

void enet_list_clear(ENetList* list)
{
    list->sentinel.next = &list->sentinel;
    list->sentinel.previous = &list->sentinel;
}

ENetListIterator enet_list_insert(ENetListIterator position, void* dataNode)
{
    ENetListIterator node = static_cast<ENetListIterator>(dataNode);
    node->previous = position->previous;
    node->next = position;
    node->previous->next = node;
    position->previous = node;
    return node;
}

void* enet_list_remove(ENetListIterator position)
{
    position->previous->next = position->next;
    position->next->previous = position->previous;
    return position;
}

ENetListIterator enet_list_move(ENetListIterator position, void* dataFirst, void* dataLast)
{
    ENetListIterator first = static_cast<ENetListIterator>(dataFirst);
    ENetListIterator last = static_cast<ENetListIterator>(dataLast);
    // The run is cut out before position->previous is read, so moving it in front of its own
    // successor works too. The position must lie outside the run.
    first->previous->next = last->next;
    last->next->previous = first->previous;
    first->previous = position->previous;
    last->next = position;
    first->previous->next = first;
    position->previous = last;
    return first;
}

size_t enet_list_size(ENetList* list)
{
    size_t size = 0;
    for (ENetListIterator it = enet_list_begin(list); it != enet_list_end(list); it = enet_list_next(it))
        ++size;
    return size;
}
