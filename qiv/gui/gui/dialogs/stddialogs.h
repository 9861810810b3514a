// The standard dialogs: choosing a file, a font or a colour (modal, with a StdReply), and the
// modeless find and replace dialogs, which report the user's requests through the virtual operations
// of a derived class. Each modal dialog shows the wait pointer while it opens and puts the previous
// pointer back when it returns.
#pragma once

#include "plat/types.h"
#include "plat/winuser.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/geometry.h"
#include "qiv/gui/gui/messbox/messbox.h"

struct tagFINDREPLACEW;

namespace QivGuiGui {

class Font;
class Window;
struct FileBoxImp;
struct FontBoxImp;
struct ColorBoxImp;
struct FindBoxImp;
struct ReplaceBoxImp;

class QIVGUI_API FileBox {
 public:
  FileBox();
  explicit FileBox(const QivGuiBase::AnsiStr& caption);
  // A copy has every field but the extension; an assigned box keeps its own extension.
  FileBox(const FileBox& other);
  FileBox& operator=(const FileBox& other);
  ~FileBox();

  QivGuiBase::AnsiStr GetCaption() const;
  void SetCaption(const QivGuiBase::AnsiStr& caption);
  void SetDirectory(const QivGuiBase::AnsiStr& directory);
  void SetExtension(const QivGuiBase::AnsiStr& extension);
  // Patterns and names separated by tabs; the n-th name belongs to the n-th pattern.
  void SetFilter(const QivGuiBase::AnsiStr& patterns, const QivGuiBase::AnsiStr& names);
  void SetFile(const QivGuiBase::AnsiStr& file);
  void SetFile();
  // With clean: surrounding blanks go, control characters become "$" and the characters no file
  // name may hold ("?*<>|\":/\\") "-".
  void SetFile(const QivGuiBase::AnsiStr& file, bool clean);
  QivGuiBase::AnsiStr GetFile() const;
  StdReply GetReply() const;
  StdReply Show();

 protected:
  explicit FileBox(int kind);
  FileBox(int kind, const QivGuiBase::AnsiStr& caption);

 private:
  FileBoxImp* imp_;
};

class QIVGUI_API FileOpenBox : public FileBox {
 public:
  FileOpenBox();
  explicit FileOpenBox(const QivGuiBase::AnsiStr& caption);
};

class QIVGUI_API FileSaveBox : public FileBox {
 public:
  FileSaveBox();
  explicit FileSaveBox(const QivGuiBase::AnsiStr& caption);
};

class QIVGUI_API FontBox {
 public:
  FontBox();
  explicit FontBox(const QivGuiBase::AnsiStr& caption);
  FontBox(const FontBox& other);
  FontBox& operator=(const FontBox& other);
  ~FontBox();

  QivGuiBase::AnsiStr GetCaption() const;
  void SetCaption(const QivGuiBase::AnsiStr& caption);
  const Font& GetFont() const;
  void SetFont(const Font& font);
  StdReply GetReply() const;
  StdReply Show();

 private:
  FontBoxImp* imp_;
};

class QIVGUI_API ColorBox {
 public:
  ColorBox();
  explicit ColorBox(const QivGuiBase::AnsiStr& caption);
  ColorBox(const ColorBox& other);
  ColorBox& operator=(const ColorBox& other);
  ~ColorBox();

  QivGuiBase::AnsiStr GetCaption() const;
  void SetCaption(const QivGuiBase::AnsiStr& caption);
  QivGuiBase::Color GetColor() const;
  void SetColor(const QivGuiBase::Color& color);
  StdReply GetReply() const;
  // The 16 custom colours are kept under "Colors" of the application's key.
  StdReply Show();

 private:
  ColorBoxImp* imp_;
};

class QIVGUI_API FindBox : public QivGuiBase::ParticleAllocator {
 public:
  FindBox(const FindBox&) = delete;
  FindBox& operator=(const FindBox&) = delete;
  virtual ~FindBox();

  QivGuiBase::AnsiStr GetPattern() const;
  void SetPattern(const QivGuiBase::AnsiStr& pattern);
  void EnableHelp(bool on);
  bool IsHelpEnabled() const;
  // Opens the dialog beside the owner, or brings the open one to the front; false when it cannot be
  // made.
  bool Show(Window* owner);
  bool IsVisible() const;

  virtual void FindNext(const QivGuiBase::AnsiStr& text, bool up, bool ignoreCase, bool anyPart);
  virtual void Terminate(tagFINDREPLACEW& record);
  virtual void Help();

 protected:
  FindBox();

 private:
  friend struct FindBoxImp;
  FindBoxImp* imp_;
};

class QIVGUI_API ReplaceBox : public QivGuiBase::ParticleAllocator {
 public:
  ReplaceBox(const ReplaceBox&) = delete;
  ReplaceBox& operator=(const ReplaceBox&) = delete;
  virtual ~ReplaceBox();

  QivGuiBase::AnsiStr GetPattern() const;
  void SetPattern(const QivGuiBase::AnsiStr& pattern);
  QivGuiBase::AnsiStr GetReplacement() const;
  void SetReplacement(const QivGuiBase::AnsiStr& replacement);
  void EnableHelp(bool on);
  bool IsHelpEnabled() const;
  bool Show(Window* owner);
  bool IsVisible() const;

  virtual void FindNext(const QivGuiBase::AnsiStr& text, bool up, bool ignoreCase, bool anyPart);
  virtual void Replace(const QivGuiBase::AnsiStr& text, const QivGuiBase::AnsiStr& replacement, bool up, bool ignoreCase,
                       bool anyPart);
  virtual void ReplaceAll(const QivGuiBase::AnsiStr& text, const QivGuiBase::AnsiStr& replacement, bool up,
                          bool ignoreCase, bool anyPart);
  virtual void Terminate(tagFINDREPLACEW& record);
  virtual void Help();

 protected:
  ReplaceBox();

 private:
  friend struct ReplaceBoxImp;
  ReplaceBoxImp* imp_;
};

}  // namespace QivGuiGui
