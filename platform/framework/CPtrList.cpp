/*
 * Keeps untyped pointers in a doubly linked list whose nodes come from blocks and are reused
 * through a free list. Adding takes a node from that list, allocating a block when it is empty;
 * removing unlinks the node first and then gives it back. A POSITION is the node's address, so it
 * holds only until that entry is removed. The elements themselves are never deleted here.
 */
#include "platform/framework/CPtrList.h"

#include <cassert>
#include <cstddef>

struct CPtrList::CBlock {
    CBlock* pNext;
    CNode* nodes;
};

// A size below 1 is raised to 1, since NewNode relies on a fresh block giving at least one free
// node.
CPtrList::CPtrList(INT_PTR nBlockSize) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 1) {}

CPtrList::~CPtrList()
{
    RemoveAll();
}

// Sets the new node's own links only; the caller must point the neighbours, the head and the tail
// at it.
CPtrList::CNode* CPtrList::NewNode(CNode* prev, CNode* next, void* element)
{
    if (!m_pNodeFree) {
        // One allocation serves the next m_nBlockSize nodes.
        auto* block = new CBlock{m_pBlocks, new CNode[static_cast<size_t>(m_nBlockSize)]};
        m_pBlocks = block;
        // Pushing from the last node down makes node 0 the first one handed out: a block of 3
        // gives 0, 1, 2.
        for (INT_PTR i = m_nBlockSize - 1; i >= 0; --i) {
            block->nodes[i].pNext = m_pNodeFree;
            m_pNodeFree = &block->nodes[i];
        }
    }
    CNode* node = m_pNodeFree;
    m_pNodeFree = node->pNext;
    node->pPrev = prev;
    node->pNext = next;
    node->data = element;
    ++m_nCount;
    return node;
}

// Freeing the last entry releases every block, so the caller must have unlinked the node and read
// its data before this call.
void CPtrList::FreeNode(CNode* node)
{
    node->pNext = m_pNodeFree;
    m_pNodeFree = node;
    if (--m_nCount == 0)
        RemoveAll();
}

POSITION CPtrList::AddHead(void* element)
{
    CNode* node = NewNode(nullptr, m_pNodeHead, element);
    if (m_pNodeHead)
        m_pNodeHead->pPrev = node;
    else
        m_pNodeTail = node;
    m_pNodeHead = node;
    return reinterpret_cast<POSITION>(node);
}

void* CPtrList::RemoveHead()
{
    assert(m_pNodeHead && "RemoveHead on an empty list");
    CNode* old = m_pNodeHead;
    void* element = old->data;
    m_pNodeHead = old->pNext;
    if (m_pNodeHead)
        m_pNodeHead->pPrev = nullptr;
    else
        m_pNodeTail = nullptr;
    FreeNode(old);
    return element;
}

void* CPtrList::GetHead() const
{
    assert(m_pNodeHead && "GetHead on an empty list");
    return m_pNodeHead->data;
}

void* CPtrList::GetTail() const
{
    assert(m_pNodeTail && "GetTail on an empty list");
    return m_pNodeTail->data;
}

// A missing neighbour means the node is at an end of the list, so the head or tail pointer is
// updated in its place.
void CPtrList::RemoveAt(POSITION pos)
{
    CNode* node = reinterpret_cast<CNode*>(pos);
    assert(node && "RemoveAt without a position");
    (node->pPrev ? node->pPrev->pNext : m_pNodeHead) = node->pNext;
    (node->pNext ? node->pNext->pPrev : m_pNodeTail) = node->pPrev;
    FreeNode(node);
}

// The free list is reset too, because its nodes lie inside the blocks just deleted.
void CPtrList::RemoveAll()
{
    while (m_pBlocks) {
        CBlock* next = m_pBlocks->pNext;
        delete[] m_pBlocks->nodes;
        delete m_pBlocks;
        m_pBlocks = next;
    }
    m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
    m_nCount = 0;
}

POSITION CPtrList::GetHeadPosition() const
{
    return reinterpret_cast<POSITION>(m_pNodeHead);
}

POSITION CPtrList::GetTailPosition() const
{
    return reinterpret_cast<POSITION>(m_pNodeTail);
}

// pos must not be null. It moves on before the return, so a caller that kept the old position may
// remove that entry and continue.
void* CPtrList::GetNext(POSITION& pos) const
{
    CNode* node = reinterpret_cast<CNode*>(pos);
    pos = reinterpret_cast<POSITION>(node->pNext);
    return node->data;
}

