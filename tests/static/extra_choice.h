// One more value for one choice list, in a test that must not compile.
//
// A *_fail.cpp file defines QX_EXTRA_<Type>(X) as X(kExtra, "Extra") for the
// list it extends, includes this header and then the product source that
// has to handle the new value. Compiled as it is, the source must stop the
// build; compiled with QX_STATIC_CONTROL the lists stay as they are and the
// same file must build, so the failure is the new value's and nothing else's.
#pragma once

#ifndef QX_STATIC_CONTROL
#define QX_EXTRA_CHOICE(Type, X) QX_EXTRA_##Type(X)
#endif

#ifndef QX_EXTRA_ChopMode
#define QX_EXTRA_ChopMode(X)
#endif
#ifndef QX_EXTRA_Bank
#define QX_EXTRA_Bank(X)
#endif
#ifndef QX_EXTRA_KeyLock
#define QX_EXTRA_KeyLock(X)
#endif
#ifndef QX_EXTRA_PlayMode
#define QX_EXTRA_PlayMode(X)
#endif
#ifndef QX_EXTRA_Choke
#define QX_EXTRA_Choke(X)
#endif
#ifndef QX_EXTRA_FilterType
#define QX_EXTRA_FilterType(X)
#endif
#ifndef QX_EXTRA_Crusher
#define QX_EXTRA_Crusher(X)
#endif
#ifndef QX_EXTRA_RateReducer
#define QX_EXTRA_RateReducer(X)
#endif
#ifndef QX_EXTRA_FlipMode
#define QX_EXTRA_FlipMode(X)
#endif
