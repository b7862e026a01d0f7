// CFileWriter (ImageFile.h): the public face of the saves' FileWriter.
#include "ImageFile.h"

#include "io/ImageFileWrite.h"

// Forwards calls unchanged to one FileWriter, allocated with the object, and returns its results
// as they come; call order and failure handling are therefore FileWriter's.
CFileWriter::CFileWriter() : m_writer(new imagelib_detail::FileWriter) {}

// Defaulted here, where FileWriter is a complete type, so that m_writer's destruction compiles
// against its full definition.
CFileWriter::~CFileWriter() = default;

bool CFileWriter::Open(const char* name) {
    // Passes no durability choice, which leaves it to FileWriter.
    return m_writer->Open(name);
}

bool CFileWriter::Open(const char* name, bool bDurable) {
    return m_writer->Open(name, bDurable);
}

void CFileWriter::Reserve(unsigned long long nBytes) {
    m_writer->Reserve(nBytes);
}

bool CFileWriter::Write(const void* p, size_t n) {
    return m_writer->Write(p, n);
}

bool CFileWriter::CanWriteAt() const {
    return m_writer->CanWriteAt();
}

bool CFileWriter::WriteAt(unsigned long long offset, const void* p, size_t n) {
    // CanWriteAt is not consulted first.
    return m_writer->WriteAt(offset, p, n);
}

bool CFileWriter::Commit() {
    return m_writer->Commit();
}

void CFileWriter::Discard() {
    m_writer->Discard();
}

int CFileWriter::Error() const {
    return m_writer->Error();
}
