#pragma once
// The root of the class library's classes.

class CObject {
public:
    virtual ~CObject() = default;

protected:
    CObject() = default;
};
