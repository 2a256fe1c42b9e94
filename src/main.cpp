#include "Unit1.h"

#include "platform/Application.h"

int main(int argc, char** argv)
{
    platform::TApplication application(argc, argv);
    TForm1 form; // created hidden; Run shows it
    Form1 = &form;
    const int code = application.Run(&form);
    Form1 = nullptr;
    return code;
}
