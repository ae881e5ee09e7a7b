# USB identifiers of the camera types; the scanner lists only cameras of type 0.
# Override at configure time, e.g. -DVIMBREL_CAMERA_TYPE0_ID1=VID_1234&PID_ABCD.
set(VIMBREL_CAMERA_TYPE0_ID1 "VID_0C45&PID_6366" CACHE STRING "Scanner camera module, first identifier")
set(VIMBREL_CAMERA_TYPE0_ID2 "VID_0C45&PID_6367" CACHE STRING "Scanner camera module, second identifier")
set(VIMBREL_CAMERA_TYPE1_ID "VID_0C45&PID_6368" CACHE STRING "Camera type 1 identifier")
set(VIMBREL_CAMERA_TYPE2_ID "VID_0C45&PID_6369" CACHE STRING "Camera type 2 identifier")
foreach(id IN ITEMS VIMBREL_CAMERA_TYPE0_ID1 VIMBREL_CAMERA_TYPE0_ID2 VIMBREL_CAMERA_TYPE1_ID VIMBREL_CAMERA_TYPE2_ID)
	if(NOT ${id} MATCHES "^VID_[0-9A-F][0-9A-F][0-9A-F][0-9A-F]&PID_[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$")
		message(FATAL_ERROR "${id} must be VID_hhhh&PID_hhhh with upper-case hexadecimal digits")
	endif()
endforeach()
