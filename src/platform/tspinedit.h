// A whole-number field with up and down buttons whose value is its text.
//
// The text is the truth: Value() reads it as a signed 32-bit decimal number, and a text that is no
// such number reads as MinValue. MinValue == MaxValue means no bounds at all. Every change of the
// text runs OnChange before the setter returns, each keystroke included; setting the same text runs
// nothing.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <functional>

class QMenu;
class QToolButton;

namespace velmaro {

class TSpinEdit : public QWidget {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  std::int32_t MinValue() const { return min_; }
  void setMinValue(std::int32_t v) { min_ = v; }
  std::int32_t MaxValue() const { return max_; }
  void setMaxValue(std::int32_t v) { max_ = v; }
  std::int32_t Increment() const { return increment_; }
  void setIncrement(std::int32_t v) { increment_ = v; }
  // false: typed characters, Backspace, paste, cut and undo are refused; the Delete key still
  // removes characters and the arrows still step.
  bool EditorEnabled() const { return editorEnabled_; }
  void setEditorEnabled(bool enabled) { editorEnabled_ = enabled; }

  std::int32_t Value() const;
  // Limited to [MinValue, MaxValue] unless the two are equal. Without bounds the value is kept as
  // the 32-bit quantity it stands for: it wraps past the int32 range as the field's arithmetic does.
  void setValue(std::int64_t v);

  // Runs on every change of the text.
  std::function<void(QObject*)> OnChange;

  QString text() const { return editor_->text(); }
  void setText(const QString& text) { editor_->setText(text); }
  QLineEdit* editor() const { return editor_; }

  // The editor's context menu; with the editor disabled, undo, redo, cut and paste are greyed.
  // The caller owns it.
  QMenu* createEditorContextMenu();

  // One step up (+1) or down (-1) by Increment, from the value the text reads as.
  void step(int direction);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool bounded() const { return min_ != max_; }
  // Whether the user's key must be refused while the editor is disabled.
  bool refusesKey(const class QKeyEvent* key) const;

  QLineEdit* editor_;
  QToolButton* up_;
  QToolButton* down_;
  std::int32_t min_ = 0;
  std::int32_t max_ = 100;
  std::int32_t increment_ = 1;
  bool editorEnabled_ = true;
};

}  // namespace velmaro
