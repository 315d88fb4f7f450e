#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zyn {

// One template of the per-source actions. Every source gets its own copy of each template;
// the copy's tag is source index x 256 + `Tag` and its radio group source index x 256 +
// `Group` (0 = no group). Device actions send the one byte `Command` (kNoCommand = none) with
// the message text `TextPrefix` + `Caption`.
struct TSourceActionTemplate {
  static constexpr int kNoCommand = -1;

  std::string_view Name;
  std::string_view Caption;
  int Tag = 0;
  int Group = 0;
  bool Checkable = false;
  int Command = kNoCommand;
  std::string_view TextPrefix;
};

// Every per-source template action of the menus, mode, interval and scrambler actions in tag
// order.
std::span<const TSourceActionTemplate> SourceActionTemplates();
// Nothing for an unknown name.
const TSourceActionTemplate* FindSourceActionTemplate(std::string_view name);

// The source byte and the choice byte of a per-source action's tag.
int SourceIndexOfTag(int tag);
int ChoiceOfTag(int tag);
// The tag and the radio group of the copy of a template for one source.
int SourceActionTag(int templateTag, int sourceIndex);
int SourceActionGroup(int templateGroup, int sourceIndex);
// Source 0 uses the template itself; every other source a copy named name + "_" + index.
std::string SourceActionName(std::string_view templateName, int sourceIndex);
// The template name of a source's action name ("ModeFrequency_1" -> "ModeFrequency").
std::string_view SourceActionTemplateName(std::string_view actionName);

// A device command as the session's SetCommand takes it: the bytes and the message text.
struct TSourceCommand {
  std::string Cmd;
  std::string Text;
};

// The one-byte command of a device action; nothing for an action that sends no command.
std::optional<TSourceCommand> SourceCommandOf(std::string_view templateName);

inline constexpr int kPPICommand = 0x60;
// 0xFFFF in both fields means "device default"; a negative offset travels as offset + 20000.
inline constexpr int kPPIDefault = 0xFFFF;
inline constexpr int kPPINegativeOffsetBias = 20000;
inline constexpr int kPPIOffsetMin = -kPPINegativeOffsetBias;
inline constexpr int kPPIOffsetMax = kPPIDefault - 1;
inline constexpr int kPPIOffsetWarningCode = 17;
inline constexpr std::string_view kPPIOffsetWarningText = "PPI offset larger than interval";

struct TPPICommand {
  TSourceCommand Command;
  // The caller adds warning 17 when set.
  bool OffsetNotBelowInterval = false;
};

// The five-byte PPI command: 0x60, the interval in ms and the offset, both 16 bits low byte
// first, or both 0xFFFF when PPI is switched off. Nothing when the offset lies outside
// kPPIOffsetMin..kPPIOffsetMax or the interval outside 0..0xFFFE: such values cannot be sent
// without turning into another offset or into the default.
std::optional<TPPICommand> PPICommandOf(bool checked, int intervalMs, int offset);

}  // namespace zyn
