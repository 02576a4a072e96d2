#pragma once
// A doubly linked list of pointers whose nodes are allocated a block at a time.
#include "platform/framework/CObject.h"
#include "platform/system/WinTypes.h"

struct __POSITION;
using POSITION = __POSITION*;

class CPtrList : public CObject {
public:
    explicit CPtrList(INT_PTR nBlockSize = 10);
    ~CPtrList() override;
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    INT_PTR GetCount() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }
    INT_PTR GetBlockSize() const { return m_nBlockSize; }

    POSITION AddHead(void* element);
    // The list must not be empty.
    void* RemoveHead();
    void* GetHead() const;
    // The list must not be empty.
    void* GetTail() const;
    // Removes the entry at pos, which must be one of this list's.
    void RemoveAt(POSITION pos);
    void RemoveAll();

    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    // Returns the element at pos and moves pos to the next one (null at the end).
    void* GetNext(POSITION& pos) const;

private:
    struct CNode {
        CNode* pNext;
        CNode* pPrev;
        void* data;
    };
    struct CBlock;

    CNode* NewNode(CNode* prev, CNode* next, void* element);
    void FreeNode(CNode* node);

    CNode* m_pNodeHead = nullptr;
    CNode* m_pNodeTail = nullptr;
    INT_PTR m_nCount = 0;
    CNode* m_pNodeFree = nullptr;
    CBlock* m_pBlocks = nullptr;
    INT_PTR m_nBlockSize;
};
