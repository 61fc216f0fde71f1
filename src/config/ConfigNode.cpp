/*
 * Stores one element's children and attributes in file order and searches them linearly, the first
 * match winning. Children are held by pointer, so their addresses survive growth of the vector,
 * which parent links rely on. Attributes are held by value, so adding one can invalidate pointers
 * from findAttribute().
 */
#include "config/ConfigNode.h"

// Frees the subtree level by level rather than one recursion per level: a
// file of a few megabytes can nest elements deeply enough to run the
// recursion off the stack.
ConfigNode::~ConfigNode() {
    std::vector<std::unique_ptr<ConfigNode>> pending = std::move(kids);
    while (!pending.empty()) {
        std::unique_ptr<ConfigNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& kid : node->kids) {
            pending.push_back(std::move(kid));
        }
        // Moving the children out leaves null pointers behind; without this clear, the node's own
        // destructor would queue and dereference them.
        node->kids.clear();
    }
}

ConfigNode* ConfigNode::findChild(std::string_view childName) const {
    for (const auto& kid : kids) {
        if (kid->nodeName == childName) {
            return kid.get();
        }
    }
    return nullptr;
}

ConfigNode* ConfigNode::findNextNamed(const ConfigNode* child) const {
    auto it = kids.begin();
    while (it != kids.end() && it->get() != child) {
        ++it;
    }
    if (it == kids.end()) {
        return nullptr;
    }
    // With children A, B, A, the search from the first A skips B and returns the last.
    for (++it; it != kids.end(); ++it) {
        if ((*it)->nodeName == child->nodeName) {
            return it->get();
        }
    }
    return nullptr;
}

const ConfigAttribute* ConfigNode::findAttribute(std::string_view attributeName) const {
    for (const ConfigAttribute& a : attrs) {
        if (a.name == attributeName) {
            return &a;
        }
    }
    return nullptr;
}

ConfigNode* ConfigNode::addChild(std::string childName) {
    kids.push_back(std::make_unique<ConfigNode>(std::move(childName), this));
    return kids.back().get();
}

void ConfigNode::addAttribute(std::string attributeName, std::string value) {
    attrs.push_back(ConfigAttribute{std::move(attributeName), std::move(value)});
}
