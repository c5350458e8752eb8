#pragma once

// Map from int32 keys to values in a power-of-two bucket array; each bucket a doubly linked chain
// with new nodes at its head. Not locked: its owner guards it.

#include "base/Exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qb {

QB_DECLARE_EXCEPTION(EHashList, Exception);

template <class TValue>
class THashList {
public:
    explicit THashList(std::int32_t size) {
        if (size <= 0) throw EHashList(std::to_string(size) + " is not a positive number");
        if ((size & (size - 1)) != 0) throw EHashList(std::to_string(size) + " is not a power of 2");
        FBuckets.resize(static_cast<std::size_t>(size));
        FMask = static_cast<std::uint32_t>(size - 1);
    }
    THashList(const THashList&) = delete;
    THashList& operator=(const THashList&) = delete;
    ~THashList() { Clear(); }

    void Add(std::int32_t key, TValue value) {
        if (FindNode(key) != nullptr) throw EHashList("Item nr " + std::to_string(key) + " already exists");
        auto node = std::make_unique<TNode>();
        node->Key = key;
        node->Value = std::move(value);
        std::unique_ptr<TNode>& head = Bucket(key);
        if (head) head->Previous = node.get();
        node->Next = std::move(head);
        head = std::move(node);
        ++FCount;
    }

    void Remove(std::int32_t key) {
        TNode* node = FindNode(key);
        if (node == nullptr) throw EHashList("Item nr " + std::to_string(key) + " does not exist");
        std::unique_ptr<TNode>& owner = node->Previous ? node->Previous->Next : Bucket(key);
        std::unique_ptr<TNode> next = std::move(node->Next);
        if (next) next->Previous = node->Previous;
        owner = std::move(next); // frees the node
        --FCount;
    }

    // The stored value, or null when the key is absent.
    TValue* Find(std::int32_t key) noexcept {
        TNode* node = FindNode(key);
        return node ? &node->Value : nullptr;
    }

    void Clear() noexcept {
        // Unlinked iteratively so a long chain cannot exhaust the stack.
        for (auto& head : FBuckets)
            while (head) head = std::move(head->Next);
        FCount = 0;
    }

    std::int32_t Count() const noexcept { return FCount; }

private:
    struct TNode {
        std::int32_t Key = 0;
        TValue Value{};
        std::unique_ptr<TNode> Next;
        TNode* Previous = nullptr;
    };

    std::unique_ptr<TNode>& Bucket(std::int32_t key) noexcept {
        return FBuckets[static_cast<std::uint32_t>(key) & FMask];
    }
    TNode* FindNode(std::int32_t key) noexcept {
        for (TNode* node = Bucket(key).get(); node != nullptr; node = node->Next.get())
            if (node->Key == key) return node;
        return nullptr;
    }

    std::vector<std::unique_ptr<TNode>> FBuckets;
    std::uint32_t FMask = 0;
    std::int32_t FCount = 0;
};

} // namespace qb
