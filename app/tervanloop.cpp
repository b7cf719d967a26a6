// tervanloop.cpp - the frame loop over the object registry.
#include "tervanloop.h"

#include "amemory.h"
#include "aplatform.h"
#include "tervanbase.h"

static void DestroyObject(TervanBase* object)
{
    object->Shutdown();
    A_DELETE(object);
}

void RunFramePass()
{
    // The count is read at every step, so objects created during the pass are reached in it.
    unsigned i = 0;
    while (i < g_registry.GetCount()) {
        TervanBase* object = g_registry.Get(i);
        if (object->IsDead()) {
            DestroyObject(object);
            g_registry.Remove(i); // the next object moves into slot i and is visited next
            continue;
        }
        object->Frame();
        ++i;
    }
    aSleepMilliseconds(1);
}

void ShutdownAllObjects()
{
    for (unsigned i = 0; i < g_registry.GetCount(); ++i)
        DestroyObject(g_registry.Get(i));
    g_registry.Clear();
}

void WakeFrameLoop() {}
