// Exit codes of a run. main returns them; the shell sees the low 8 bits
// (-1 becomes 255).
#ifndef JOB_EXIT_CODES_H_
#define JOB_EXIT_CODES_H_

const int EXIT_SUCCESS_CODE = 0;   // usage shown, or the job and its phases completed
const int CONF_NOT_LOADED = -1;    // map.conf gave no entry
const int UNKNOWN_API = -2;        // api neither "seznam" nor "google"
const int PACKED_MISSING = -3;     // no packed key (no message)
const int TYPE_MISSING = -4;       // no type key
const int COORDS_MISSING = -5;     // a corner key is missing
const int X_REVERSED = -6;         // begin_x >= end_x
const int Y_REVERSED = -7;         // begin_y >= end_y
const int ZOOM_MISSING = -8;       // no zoom key
const int ZOOM_OUT_OF_RANGE = -9;  // a zoom outside the API's range
const int PACK_GUARD = -10;        // the packer ran out of planned packages
const int UNSAFE_JOB = -11;        // type name, host pattern, tile scheme or ranges unusable
const int DOWNLOAD_FAILED = -12;   // a type directory, list file or fetcher failed, or tiles did not come
const int PACK_WRITE_FAILED = -13; // a package could not be created or written whole
const int CONF_SAVE_FAILED = -14;  // the final save of map.conf failed
const int JOB_FOLDER_BUSY = -15;   // another run holds the job folder's lock

#endif  // JOB_EXIT_CODES_H_
