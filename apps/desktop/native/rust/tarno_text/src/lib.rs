//! The native core's window on two crates: `tokenizers` reads a `tokenizer.json` definition and
//! encodes text exactly as the definition says (normaliser, pre-tokeniser, model, template,
//! truncation, padding); `whatlang` names the language of a text from an allow-list the caller
//! gives. Nothing panics across the boundary: every entry point catches and reports.
use std::ffi::{c_char, CStr, CString};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::ptr;

use tokenizers::Tokenizer;
use whatlang::{Detector, Lang};

pub struct TarnoTokenizer {
    inner: Tokenizer,
}

/// One encoded text: parallel arrays of `length` entries, owned by the library until
/// `tarno_encoding_free`.
#[repr(C)]
pub struct TarnoEncoding {
    pub ids: *mut u32,
    pub type_ids: *mut u32,
    pub attention_mask: *mut u32,
    pub length: usize,
}

fn set_error(error: *mut *mut c_char, message: String) {
    if error.is_null() {
        return;
    }
    let text = CString::new(message.replace('\0', " ")).unwrap_or_default();
    unsafe { *error = text.into_raw() };
}

fn panic_text(payload: Box<dyn std::any::Any + Send>) -> String {
    if let Some(s) = payload.downcast_ref::<&str>() {
        (*s).to_string()
    } else if let Some(s) = payload.downcast_ref::<String>() {
        s.clone()
    } else {
        "the tokenizer failed".to_string()
    }
}

fn into_raw_vec(values: Vec<u32>) -> *mut u32 {
    let boxed = values.into_boxed_slice();
    Box::into_raw(boxed) as *mut u32
}

unsafe fn free_raw_vec(values: *mut u32, length: usize) {
    if !values.is_null() {
        drop(Box::from_raw(ptr::slice_from_raw_parts_mut(values, length)));
    }
}

/// Reads a tokenizer definition. On failure answers null and, when `error` is given, a message
/// to free with `tarno_text_free_string`.
#[no_mangle]
pub extern "C" fn tarno_tokenizer_from_file(
    path: *const c_char,
    error: *mut *mut c_char,
) -> *mut TarnoTokenizer {
    if path.is_null() {
        set_error(error, "no tokenizer path".to_string());
        return ptr::null_mut();
    }
    let path = unsafe { CStr::from_ptr(path) }
        .to_string_lossy()
        .into_owned();
    match catch_unwind(|| Tokenizer::from_file(&path)) {
        Ok(Ok(inner)) => Box::into_raw(Box::new(TarnoTokenizer { inner })),
        Ok(Err(e)) => {
            set_error(error, e.to_string());
            ptr::null_mut()
        }
        Err(payload) => {
            set_error(error, panic_text(payload));
            ptr::null_mut()
        }
    }
}

#[no_mangle]
pub extern "C" fn tarno_tokenizer_free(tokenizer: *mut TarnoTokenizer) {
    if !tokenizer.is_null() {
        drop(unsafe { Box::from_raw(tokenizer) });
    }
}

/// Encodes `length` bytes of UTF-8 text with the definition's special tokens, truncation and
/// padding. Answers 1 and fills `out`, or 0 with a message in `error`.
#[no_mangle]
pub extern "C" fn tarno_tokenizer_encode(
    tokenizer: *const TarnoTokenizer,
    text: *const c_char,
    length: usize,
    out: *mut TarnoEncoding,
    error: *mut *mut c_char,
) -> i32 {
    if tokenizer.is_null() || out.is_null() || (text.is_null() && length > 0) {
        set_error(error, "invalid arguments".to_string());
        return 0;
    }
    let bytes: &[u8] = if length == 0 {
        &[]
    } else {
        unsafe { std::slice::from_raw_parts(text as *const u8, length) }
    };
    let text = match std::str::from_utf8(bytes) {
        Ok(t) => t,
        Err(e) => {
            set_error(error, format!("text is not UTF-8: {e}"));
            return 0;
        }
    };
    let tokenizer = unsafe { &*tokenizer };
    let result = catch_unwind(AssertUnwindSafe(|| tokenizer.inner.encode(text, true)));
    match result {
        Ok(Ok(encoding)) => {
            let ids = encoding.get_ids().to_vec();
            let type_ids = encoding.get_type_ids().to_vec();
            let mask = encoding.get_attention_mask().to_vec();
            let n = ids.len();
            unsafe {
                *out = TarnoEncoding {
                    ids: into_raw_vec(ids),
                    type_ids: into_raw_vec(type_ids),
                    attention_mask: into_raw_vec(mask),
                    length: n,
                };
            }
            1
        }
        Ok(Err(e)) => {
            set_error(error, e.to_string());
            0
        }
        Err(payload) => {
            set_error(error, panic_text(payload));
            0
        }
    }
}

#[no_mangle]
pub extern "C" fn tarno_encoding_free(encoding: *mut TarnoEncoding) {
    if encoding.is_null() {
        return;
    }
    unsafe {
        let e = &mut *encoding;
        free_raw_vec(e.ids, e.length);
        free_raw_vec(e.type_ids, e.length);
        free_raw_vec(e.attention_mask, e.length);
        *e = TarnoEncoding {
            ids: ptr::null_mut(),
            type_ids: ptr::null_mut(),
            attention_mask: ptr::null_mut(),
            length: 0,
        };
    }
}

#[no_mangle]
pub extern "C" fn tarno_text_free_string(text: *mut c_char) {
    if !text.is_null() {
        drop(unsafe { CString::from_raw(text) });
    }
}

/// Names the language of `length` bytes of UTF-8 text among `allowed` (ISO 639-3 codes such as
/// "eng"; codes the detector does not know are skipped). Answers 1 with the code (3 letters and
/// a NUL) and the detector's confidence, or 0 when no language could be named.
#[no_mangle]
pub extern "C" fn tarno_detect_language(
    text: *const c_char,
    length: usize,
    allowed: *const *const c_char,
    allowed_count: usize,
    code: *mut c_char,
    confidence: *mut f64,
) -> i32 {
    if text.is_null()
        || code.is_null()
        || confidence.is_null()
        || (allowed.is_null() && allowed_count > 0)
    {
        return 0;
    }
    let bytes = unsafe { std::slice::from_raw_parts(text as *const u8, length) };
    let Ok(text) = std::str::from_utf8(bytes) else {
        return 0;
    };
    let mut list = Vec::new();
    for i in 0..allowed_count {
        let entry = unsafe { *allowed.add(i) };
        if entry.is_null() {
            continue;
        }
        if let Some(lang) = Lang::from_code(unsafe { CStr::from_ptr(entry) }.to_string_lossy()) {
            list.push(lang);
        }
    }
    if list.is_empty() {
        return 0;
    }
    let detected = catch_unwind(AssertUnwindSafe(|| {
        Detector::with_allowlist(list).detect(text)
    }));
    match detected {
        Ok(Some(info)) => {
            let name = info.lang().code().as_bytes();
            let n = name.len().min(3);
            unsafe {
                ptr::copy_nonoverlapping(name.as_ptr(), code as *mut u8, n);
                *code.add(n) = 0;
                *confidence = info.confidence();
            }
            1
        }
        _ => 0,
    }
}
