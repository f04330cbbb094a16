/*
 * Creates the named lock at construction and reports whether it already existed then; a null lock
 * counts as no other instance.
 */
#include "app/SingleInstanceGuard.h"

CSingleInstanceGuard::CSingleInstanceGuard(const QString& name)
    : m_hMutex(std::make_unique<SingleInstanceLock>(name)) {}

CSingleInstanceGuard::~CSingleInstanceGuard() = default;

bool CSingleInstanceGuard::IsAnotherInstance() const { return m_hMutex && m_hMutex->AlreadyExisted(); }
