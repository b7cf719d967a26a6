// abaseclass.h - common roots of the base library's classes that report a class type code.
#pragma once

// Root without fields.
class aDebugClass {
};

// Base of the classes that answer their class type code (aToken 0x1001, aTreeConfig 0x2005).
class aBaseClass : public aDebugClass {
public:
    virtual int GetClassType() const { return 0; }
    virtual ~aBaseClass() = default;
};
