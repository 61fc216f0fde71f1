#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigAttribute.h"

// One element of the configuration tree: its name, its attributes in the
// parser's order and its child elements in document order. A node owns its
// children and attributes; the tree is not changed once loaded, so texts and
// nodes handed out stay valid as long as the tree.
class ConfigNode {
  public:
    ConfigNode(std::string name, ConfigNode* parent) : nodeName(std::move(name)), up(parent) {}
    ~ConfigNode();
    ConfigNode(const ConfigNode&) = delete;
    ConfigNode& operator=(const ConfigNode&) = delete;

    const std::string& name() const { return nodeName; }
    ConfigNode* parent() const { return up; }
    const std::vector<std::unique_ptr<ConfigNode>>& children() const { return kids; }
    const std::vector<ConfigAttribute>& attributes() const { return attrs; }

    // The first child of that name (exact, case-sensitive), or nullptr.
    ConfigNode* findChild(std::string_view childName) const;
    // The first child after `child` (found by identity) that has its name;
    // nullptr when `child` is not ours or no later child has the name.
    ConfigNode* findNextNamed(const ConfigNode* child) const;
    const ConfigAttribute* findAttribute(std::string_view attributeName) const;

    ConfigNode* addChild(std::string childName);
    void addAttribute(std::string attributeName, std::string value);

  private:
    std::string nodeName;
    ConfigNode* up;
    std::vector<std::unique_ptr<ConfigNode>> kids;
    std::vector<ConfigAttribute> attrs;
};
