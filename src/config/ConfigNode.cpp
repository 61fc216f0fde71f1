#include "config/ConfigNode.h"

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
