// The application object: the socket check, then the pages 101 to 107 in order.
#pragma once

class CRescueApp {
public:
    CRescueApp() = default;
    virtual ~CRescueApp() = default;
    // Shows the pages; always returns false (the program then ends).
    virtual bool InitInstance();
};
