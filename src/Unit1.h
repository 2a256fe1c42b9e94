#pragma once

#include "platform/OpenDialog.h"
#include "player/ClipFactory.h"
#include "ui_Unit1.h"

#include <QMainWindow>

#include <optional>

// Which setting the entry panel is for: 0 none yet, 1 repetitions, 2 start frame, 3 stop frame.
extern int EntryTarget;

// The main window: every control of the form (public, as the form publishes them) and one
// handler per menu item and button.
class TForm1 : public QMainWindow, public Ui_TForm1
{
    Q_OBJECT

public:
    // The player takes its clips from the engine, or from `clips` when given.
    explicit TForm1(QWidget* parent = nullptr, std::optional<player::ClipFactory> clips = {});
    ~TForm1() override;

    void FOpenClick(QObject* Sender);
    void aviFindFile1Click(QObject* Sender);
    void aviFindFolder1Click(QObject* Sender);
    void aviFindComputer1Click(QObject* Sender);
    void aviCopyFiles1Click(QObject* Sender);
    void aviCopyFile1Click(QObject* Sender);
    void aviRecycleFile1Click(QObject* Sender);
    void aviEmptyRecycle1Click(QObject* Sender);
    void aviDeleteFile1Click(QObject* Sender);
    void sbPlayClick(QObject* Sender);
    void sbStopClick(QObject* Sender);
    void OPtClick(QObject* Sender);
    void CountClick(QObject* Sender);
    void begin1Click(QObject* Sender);
    void end1Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    void TransClick(QObject* Sender);
    void QuitClick(QObject* Sender);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    using Handler = void (TForm1::*)(QObject*);
    void wire(QAction* item, Handler handler);
    void wire(QAbstractButton* button, Handler handler);
    void LoadCommonAvi(int Value);
    void AnnounceClip();
    void ShowEntryPanel();
    void AnnounceEntryPrompt();
    void HideEntryPanel();
    void inkNavyTexts();

    platform::TOpenDialog OpenDialog1;
    bool m_placed = false;
};

extern TForm1* Form1;
