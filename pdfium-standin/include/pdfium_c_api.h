/* The part of PDFium's public C interface that Zantrel calls, declared from the
 * library's documented signatures. The application binds these names at run time,
 * so any library that exports them with these signatures can serve. */
#ifndef ZANTREL_PDFIUM_C_API_H
#define ZANTREL_PDFIUM_C_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles, their tags named as the rendering library's own header names them. */
/* NOLINTBEGIN(bugprone-reserved-identifier) */
typedef struct fpdf_document_t__* FPDF_DOCUMENT;
typedef struct fpdf_page_t__* FPDF_PAGE;
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
/* NOLINTEND(bugprone-reserved-identifier) */

typedef int FPDF_BOOL;
typedef unsigned long FPDF_DWORD;
typedef const char* FPDF_BYTESTRING;

/* A reader the library pulls document bytes through. m_GetBlock copies `size` bytes
 * starting at `position` into pBuf and answers non-zero on success. */
typedef struct {
    unsigned long m_FileLen;
    int (*m_GetBlock)(void* param, unsigned long position, unsigned char* pBuf, unsigned long size);
    void* m_Param;
} FPDF_FILEACCESS;

/* FPDF_GetLastError codes. */
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
#define FPDF_ERR_PAGE 6
/* Not PDFium's: the stand-in's rendering process stopped before it answered,
   out of its time budget, or otherwise (a crash, a failed allocation under its
   memory cap, or ended from outside). */
#define ZANTREL_ERR_RENDERER_OUT_OF_TIME 1001
#define ZANTREL_ERR_RENDERER_STOPPED 1002
/* Not PDFium's: a request the caller's cancel check ended. */
#define ZANTREL_ERR_CANCELLED 1003
/* Not PDFium's: the rendering process ran out of the time the whole document may take. */
#define ZANTREL_ERR_DOCUMENT_OUT_OF_TIME 1004

/* Bitmap formats. */
#define FPDFBitmap_Unknown 0
#define FPDFBitmap_Gray 1
#define FPDFBitmap_BGR 2
#define FPDFBitmap_BGRx 3
#define FPDFBitmap_BGRA 4

/* Bytes a pixel takes in a bitmap of the given format; 0 for an unknown format. */
static inline int fpdf_bitmap_bytes_per_pixel(int format) {
    switch (format) {
        case FPDFBitmap_Gray: return 1;
        case FPDFBitmap_BGR: return 3;
        case FPDFBitmap_BGRx:
        case FPDFBitmap_BGRA: return 4;
        default: return 0;
    }
}

/* Render flags. */
#define FPDF_ANNOT 0x01

void FPDF_InitLibrary(void);
unsigned long FPDF_GetLastError(void);

FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess, FPDF_BYTESTRING password);
void FPDF_CloseDocument(FPDF_DOCUMENT document);
int FPDF_GetPageCount(FPDF_DOCUMENT document);

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
void FPDF_ClosePage(FPDF_PAGE page);
float FPDF_GetPageWidthF(FPDF_PAGE page);
float FPDF_GetPageHeightF(FPDF_PAGE page);

/* first_scan NULL: the library allocates the buffer; stride 0 then means packed rows. */
FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
/* color is 0xAARRGGBB. */
FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color);
void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap);
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);

/* rotate: 0 none, 1 90° clockwise, 2 180°, 3 90° counter-clockwise. */
void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                           int rotate, int flags);

/* Not PDFium's, and optional for a library: while a request of the document is
   under way, `cancelled(context)` is asked several times a second; once it answers
   non-zero the request ends at once, failing with ZANTREL_ERR_CANCELLED, and so
   does every later one. `cancelled` may be NULL to ask nothing. */
typedef int (*ZANTREL_CANCEL_CHECK)(void* context);
void ZANTREL_SetCancelCheck(FPDF_DOCUMENT document, ZANTREL_CANCEL_CHECK cancelled, void* context);

#ifdef __cplusplus
}
#endif

#endif
